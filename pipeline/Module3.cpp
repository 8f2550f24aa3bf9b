#include "pipeline/Module3.h"

#include "pipeline/HandoffReport.h"
#include "pipeline/NmeaChecksum.h"
#include "pipeline/SentenceDisplay.h"
#include "pipeline/TalkerRewriter.h"

#include <limits>

namespace {
// The recommended-minimum sentence from a GPS talker: position, speed, course, time.
constexpr std::string_view kRmcTag = "$GPRMC";
} // namespace

Module3::Module3(std::string folder, SentenceDisplay* display)
    : files_(std::move(folder))
    , display_(display)
{
}

void Module3::ProcessLine()
{
    // An overflowed line was noise; its characters are already gone.
    const std::string_view line = lineBuffer_.Text();
    // Every CR LF ends an empty line after the sentence: it holds no
    // sentence and tells the surveys nothing, so it is only cleared.
    if (line.empty()) {
        lineBuffer_.Clear();
        return;
    }
    bool handedOff = false;
    bool damaged = false;
    if (const std::optional<std::size_t> dollar = RmcAt(line)) {
        damaged = NmeaChecksum::Check(line, *dollar) == NmeaChecksum::Field::Wrong;
        if (!damaged && line.substr(*dollar, kRmcTag.size()) == kRmcTag) {
            handedOff = HandOff(line);
        } else if (!damaged) {
            TalkerRewriter::RewriteToGps(line, *dollar, rewritten_);
            handedOff = HandOff(rewritten_);
        }
    }
    if (!handedOff)
        NoteNotHandedOff(line, damaged, lineBuffer_.Overflowed());
    TellSurveyWatcher(handedOff ? survey_.NoteHandOff() : survey_.Note(line, lineBuffer_.Overflowed()));
    lineBuffer_.Clear();
}

// The first "$GPRMC" anywhere in the line (noise before the "$" is kept and
// handed on) or, when any talker is taken, the first RMC sentence of any
// talker. Of the sentence only its checksum field is judged, where it has one.
std::optional<std::size_t> Module3::RmcAt(std::string_view line) const
{
    if (lineBuffer_.Overflowed())
        return std::nullopt;
    if (const std::int32_t at = FindString(kRmcTag, line); at > 0)
        return static_cast<std::size_t>(at - 1);
    return acceptAnyTalker_ ? TalkerRewriter::FindAnyRmc(line) : std::nullopt;
}

void Module3::NoteNotHandedOff(std::string_view line, bool damaged, bool overflowed)
{
    if (damaged)
        Raise(SinceFresh::Damaged);
    else
        static_cast<void>(sinceFreshSurvey_.Note(line, overflowed));
}

Module3::SinceFresh Module3::SinceLastFresh() const
{
    if (sinceFresh_ != SinceFresh::Nothing)
        return sinceFresh_;
    switch (sinceFreshSurvey_.What()) {
    case LineSurvey::Finding::Nothing:
    case LineSurvey::Finding::HandedOff:
        return SinceFresh::Nothing;
    case LineSurvey::Finding::NotNmea:
        return SinceFresh::Noise;
    case LineSurvey::Finding::Nmea:
    case LineSurvey::Finding::OtherRmc:
        return SinceFresh::Sentences;
    }
    return SinceFresh::Nothing;
}

void Module3::ForgetSinceFresh()
{
    sinceFresh_ = SinceFresh::Nothing;
    sinceFreshSurvey_.Reset();
}

void Module3::Raise(SinceFresh seen)
{
    if (seen > sinceFresh_)
        sinceFresh_ = seen;
}

void Module3::TellSurveyWatcher(bool changed)
{
    if (changed && surveyWatcher_)
        surveyWatcher_();
}

// The sentence is shown even when it could not be handed off, and the
// failure is told once; the watcher hears whether it was written, so that
// no older position stands meanwhile. A position is fresh when it arrives,
// written or not: the source is current even while the folder fails. False
// when it was held back as a repeat.
bool Module3::HandOff(std::string_view sentence)
{
    const bool fresh = sentence != previous_;
    if (!fresh && repeatGate_ && !repeatGate_()) {
        Raise(SinceFresh::Repeated);
        return false;
    }
    const bool written = WriteMMFile(sentence);
    Report(written);
    if (display_)
        display_->ShowSentence(sentence);
    if (fresh) {
        previous_.assign(sentence);
        ForgetSinceFresh();
    } else {
        Raise(SinceFresh::Repeated);
    }
    if (handoffWatcher_)
        handoffWatcher_(fresh, written);
    return true;
}

// Only changes are told: a full disk would otherwise report every sentence.
void Module3::Report(bool written)
{
    if (written == !handoffFailing_)
        return;
    handoffFailing_ = !written;
    if (!report_)
        return;
    if (written)
        report_->HandoffRestored();
    else
        report_->HandoffFailed(files_.FailureReason());
}

std::int32_t Module3::FindString(std::string_view search, std::string_view text)
{
    const std::size_t at = text.find(search);
    if (at == std::string_view::npos || at >= std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(at + 1);
}
