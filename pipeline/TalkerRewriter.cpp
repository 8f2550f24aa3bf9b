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

// The talker's two bytes are letters or digits before and after, so the
// checksum field stays where it was, and the new checksum is the one of the
// sentence handed off.
void TalkerRewriter::RewriteToGps(std::string_view line, std::size_t dollar, std::string& out)
{
    out.assign(line);
    out[dollar + 1] = 'G';
    out[dollar + 2] = 'P';
    if (NmeaChecksum::Check(line, dollar) != NmeaChecksum::Field::Holds)
        return;
    const std::size_t star = *NmeaChecksum::FieldAt(line, dollar);
    const std::string_view body = std::string_view(out).substr(dollar + 1, star - dollar - 1);
    out.replace(star + 1, 2, NmeaChecksum::Hex(NmeaChecksum::Of(body)));
}
