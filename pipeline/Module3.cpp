#include "pipeline/Module3.h"

#include "pipeline/HandoffReport.h"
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
    bool handedOff = false;
    if (!lineBuffer_.Overflowed()) {
        if (IsPositionReport(line)) {
            HandOff(line);
            handedOff = true;
        } else if (acceptAnyTalker_) {
            if (const auto dollar = TalkerRewriter::FindAnyRmc(line)) {
                TalkerRewriter::RewriteToGps(line, *dollar, rewritten_);
                HandOff(rewritten_);
                handedOff = true;
            }
        }
    }
    TellSurveyWatcher(handedOff ? survey_.NoteHandOff() : survey_.Note(line, lineBuffer_.Overflowed()));
    lineBuffer_.Clear();
}

void Module3::TellSurveyWatcher(bool changed)
{
    if (changed && surveyWatcher_)
        surveyWatcher_();
}

void Module3::HandOff(std::string_view sentence)
{
    // The sentence is shown even when it could not be handed off: the host
    // keeps the previous one, and the failure is told once.
    Report(WriteMMFile(sentence));
    if (display_)
        display_->ShowSentence(sentence);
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

// A plain substring test, anywhere in the line: noise before the "$" is kept
// and handed on, and nothing else of the sentence (checksum, fields) is judged.
bool Module3::IsPositionReport(std::string_view line)
{
    return FindString(kRmcTag, line) > 0;
}

std::int32_t Module3::FindString(std::string_view search, std::string_view text)
{
    const std::size_t at = text.find(search);
    if (at == std::string_view::npos || at >= std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(at + 1);
}
