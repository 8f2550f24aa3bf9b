/*
 * Turns command-line or settings text into a LineSpeed. "auto" gives the automatic speed and
 * digits within kMinBaud..kMaxBaud give a fixed one. Anything else gives an empty optional and,
 * when asked, a message naming the allowed forms.
 */
#include "comm/LineSpeed.h"

#include <charconv>

namespace {

std::optional<std::int32_t> ParseBaud(std::string_view text)
{
    std::int32_t parsed = 0;
    // The whole text must be the number: "9600x" stops at 'x' and is refused, as is "+9600", "-5",
    // or a value too large for int32 or outside the range.
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (status != std::errc() || end != text.data() + text.size() || parsed < LineSpeed::kMinBaud
        || parsed > LineSpeed::kMaxBaud)
        return std::nullopt;
    return parsed;
}

std::optional<LineSpeed> Refuse(std::string_view text, const char* allowed, std::string* problem)
{
    if (problem)
        *problem = "'" + std::string(text) + "' is not a baud rate (" + allowed + ")";
    return std::nullopt;
}

} // namespace

std::optional<LineSpeed> LineSpeed::Parse(std::string_view text, std::string* problem)
{
    if (text == kAutomaticText)
        return Automatic();
    if (const std::optional<std::int32_t> baud = ParseBaud(text))
        return Fixed(*baud);
    return Refuse(text, "auto, or a whole number from 50 to 4000000", problem);
}

std::optional<LineSpeed> LineSpeed::ParseFixed(std::string_view text, std::string* problem)
{
    if (const std::optional<std::int32_t> baud = ParseBaud(text))
        return Fixed(*baud);
    return Refuse(text, "a whole number from 50 to 4000000", problem);
}

std::string LineSpeed::Text() const
{
    return IsAutomatic() ? std::string(kAutomaticText) : std::to_string(baud_);
}
