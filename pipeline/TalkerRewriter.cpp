#include "TalkerRewriter.h"

namespace {

constexpr std::string_view kSentenceType = "RMC";
constexpr std::size_t kTalkerLength = 2;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsTalkerCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The two hex digits after the "*" at `star`, if there are two.
std::optional<unsigned char> StatedChecksum(std::string_view line, std::size_t star)
{
    if (line.size() < star + 3)
        return std::nullopt;
    const int high = HexValue(line[star + 1]);
    const int low = HexValue(line[star + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

} // namespace

std::optional<std::size_t> TalkerRewriter::FindAnyRmc(std::string_view line)
{
    const std::size_t tagLength = 1 + kTalkerLength + kSentenceType.size();
    for (std::size_t at = line.find('$'); at != std::string_view::npos; at = line.find('$', at + 1)) {
        if (line.size() - at < tagLength)
            return std::nullopt;
        if (IsTalkerCharacter(line[at + 1]) && IsTalkerCharacter(line[at + 2])
            && line.substr(at + 1 + kTalkerLength, kSentenceType.size()) == kSentenceType)
            return at;
    }
    return std::nullopt;
}

void TalkerRewriter::RewriteToGps(std::string_view line, std::size_t dollar, std::string& out)
{
    out.assign(line);
    const std::size_t star = line.find('*', dollar);
    const std::size_t bodyEnd = star == std::string_view::npos ? line.size() : star;
    const std::string_view oldBody = line.substr(dollar + 1, bodyEnd - dollar - 1);
    out[dollar + 1] = 'G';
    out[dollar + 2] = 'P';
    if (star == std::string_view::npos)
        return;
    const std::optional<unsigned char> stated = StatedChecksum(line, star);
    if (!stated || *stated != Checksum(oldBody))
        return;
    const unsigned char fresh = Checksum(std::string_view(out).substr(dollar + 1, bodyEnd - dollar - 1));
    out[star + 1] = kHexDigits[fresh >> 4];
    out[star + 2] = kHexDigits[fresh & 0x0F];
}

unsigned char TalkerRewriter::Checksum(std::string_view body)
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return sum;
}
