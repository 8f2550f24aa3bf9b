#include "pipeline/TalkerRewriter.h"

#include "pipeline/NmeaChecksum.h"

namespace {

constexpr std::string_view kSentenceType = "RMC";
constexpr std::size_t kTalkerLength = 2;

bool IsTalkerCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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
    const std::optional<unsigned char> stated = NmeaChecksum::Stated(line, star);
    if (!stated || *stated != NmeaChecksum::Of(oldBody))
        return;
    const std::string fresh
        = NmeaChecksum::Hex(NmeaChecksum::Of(std::string_view(out).substr(dollar + 1, bodyEnd - dollar - 1)));
    out[star + 1] = fresh[0];
    out[star + 2] = fresh[1];
}
