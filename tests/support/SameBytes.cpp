#include "tests/support/SameBytes.h"

#include <algorithm>
#include <cstddef>

namespace {

// The line of `text` that starts at byte `from`, without its line end and
// cut short if long, quoted; "nothing" if `text` ends before it.
std::string LineFrom(const std::string& text, std::size_t from)
{
    if (from >= text.size())
        return "nothing";
    const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
    return ::testing::PrintToString(text.substr(from, std::min<std::size_t>(end - from, 80)));
}

} // namespace

::testing::AssertionResult SameBytes(const std::string& received, const std::string& sent)
{
    if (received == sent)
        return ::testing::AssertionSuccess();
    const auto [inReceived, inSent] = std::mismatch(received.begin(), received.end(), sent.begin(), sent.end());
    const auto at = static_cast<std::size_t>(inSent - sent.begin());
    const std::size_t lineStart = at == 0 ? 0 : sent.rfind('\n', at - 1) + 1; // npos + 1 is 0: the first line
    const auto lineNumber = std::count(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n') + 1;
    return ::testing::AssertionFailure() << "received " << received.size() << " bytes, sent " << sent.size()
                                         << "; they first differ at byte " << at << ", in line " << lineNumber
                                         << ", sent as " << LineFrom(sent, lineStart) << " but received as "
                                         << LineFrom(received, lineStart);
}
