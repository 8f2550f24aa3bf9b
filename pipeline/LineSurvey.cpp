#include "pipeline/LineSurvey.h"

#include "pipeline/NmeaChecksum.h"

namespace {

// The first line after the port opens is usually the tail of a sentence the
// receiver was already sending: one line that is not NMEA proves nothing.
constexpr int kInvalidLinesToJudge = 2;

// "$ttsss,": the talker is two characters, the sentence type three.
constexpr std::size_t kTalkerAt = 1;
constexpr std::size_t kTypeAt = 3;
constexpr std::size_t kTagLength = 6;

} // namespace

void LineSurvey::Reset()
{
    finding_ = Finding::Nothing;
    invalidLines_ = 0;
    otherTalker_.clear();
}

bool LineSurvey::Look(std::string_view line, bool overflowed)
{
    if (line.empty())
        return false; // the LF after a CR
    const bool rmc = line.size() > kTagLength && line.substr(kTypeAt, 3) == "RMC";
    if (finding_ == Finding::Nmea && !rmc)
        return false; // known to be NMEA: only an RMC sentence can tell more
    if (overflowed || !NmeaChecksum::IsValid(line)) {
        if (++invalidLines_ < kInvalidLinesToJudge)
            return false;
        return Raise(Finding::NotNmea);
    }
    if (rmc) {
        otherTalker_.assign(line.substr(kTalkerAt, 2));
        return Raise(Finding::OtherRmc);
    }
    return Raise(Finding::Nmea);
}

// Findings only grow: a stray bad line after good ones changes nothing.
bool LineSurvey::Raise(Finding finding)
{
    if (finding <= finding_)
        return false;
    finding_ = finding;
    return true;
}
