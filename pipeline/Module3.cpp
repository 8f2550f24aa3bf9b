#include "pipeline/Module3.h"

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
    // A failed hand-off is silent: the host keeps the previous one, and the
    // sentence is still shown.
    static_cast<void>(WriteMMFile(sentence));
    if (display_)
        display_->ShowSentence(sentence);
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
