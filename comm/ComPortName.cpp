#include "comm/ComPortName.h"

#include <cctype>

bool ComPortName::Matches(std::string_view text)
{
    std::string_view name = text;
    if (name.starts_with("\\\\.\\"))
        name.remove_prefix(4);
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    // Sizes 4 to 6 allow one to three digits after COM; a leading zero, as in COM01, is refused.
    bool valid = name.size() > 3 && name.size() <= 6 && upper(name[0]) == 'C' && upper(name[1]) == 'O'
        && upper(name[2]) == 'M' && name[3] != '0';
    for (std::size_t i = 3; valid && i < name.size(); ++i)
        valid = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    return valid;
}
