#pragma once

#include "pipeline/HandoffFiles.h"
#include "pipeline/LineBuffer.h"
#include "pipeline/LineSurvey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class HandoffReport;
class SentenceDisplay;

// The sentence pipeline's end: decides whether a finished line is an RMC
// sentence, hands it to the moving-map host and shows it. Owns the program's
// one LineBuffer, which outlives every open and close of the port.
class Module3 {
public:
    // A pipeline writing its hand-off files in `folder` and showing sentences on `display`.
    explicit Module3(std::string folder = ".", SentenceDisplay* display = nullptr);

    // Where accepted sentences are shown; may be null (nothing shown).
    void SetDisplay(SentenceDisplay* display) { display_ = display; }

    // Where a failing hand-off and its recovery are told; may be null (told nowhere).
    void SetHandoffReport(HandoffReport* report) { report_ = report; }

    // Forgets an earlier failure, so that the next failed hand-off is told
    // again (as on "Go" after "Stop").
    void ForgetHandoffFailure() { handoffFailing_ = false; }

    // Whether the last hand-off failed.
    [[nodiscard]] bool HandoffFailing() const { return handoffFailing_; }

    // Also accept RMC sentences from any talker ($GNRMC, $GLRMC...), handed
    // off as $GPRMC. Off by default: then only lines containing "$GPRMC" pass.
    void SetAcceptAnyTalker(bool accept) { acceptAnyTalker_ = accept; }
    [[nodiscard]] bool AcceptsAnyTalker() const { return acceptAnyTalker_; }

    // The line in progress.
    LineBuffer& Line() { return lineBuffer_; }

    // The hand-off files, for the port control that removes them on stop.
    HandoffFiles& Files() { return files_; }
    [[nodiscard]] const HandoffFiles& Files() const { return files_; }

    // Writes the hand-off files in `folder` from now on; the caller removes
    // those of the old folder first.
    void SetFolder(std::string folder) { files_.SetFolder(std::move(folder)); }

    // What the lines since the last reset say about the source.
    LineSurvey& Survey() { return survey_; }
    [[nodiscard]] const LineSurvey& Survey() const { return survey_; }

    // Called when the survey's finding changes (once a line at most).
    void SetSurveyWatcher(std::function<void()> watcher) { surveyWatcher_ = std::move(watcher); }

    // What has come since the last fresh position (a sentence that differs
    // from the one before it), from least to most: what a stale position is
    // blamed on. The lines are judged as the survey judges them, so the
    // blame and what the window says of the source never disagree.
    enum class SinceFresh {
        Nothing, // no line, or too few to judge
        Noise, // lines that are not NMEA
        Sentences, // NMEA, none of it a $GPRMC that could be handed off
        Damaged, // $GPRMC sentences whose checksum did not hold
        Repeated, // the position handed off before, again
    };
    [[nodiscard]] SinceFresh SinceLastFresh() const;

    // Starts watching afresh: nothing has come since now.
    void ForgetSinceFresh();

    // Forgets the last position: the next RMC sentence is fresh whatever it
    // holds. For a new run ("Go" after "Stop"); a reopen within one run keeps
    // it, so that a frozen receiver does not come back with every reconnect.
    void ForgetPrevious() { previous_.clear(); }

    // Called after every hand-off: `fresh` is false when it repeated the one
    // before, `written` false when the files could not be written.
    void SetHandoffWatcher(std::function<void(bool fresh, bool written)> watcher)
    {
        handoffWatcher_ = std::move(watcher);
    }

    // Asked before a sentence that repeats the last one is handed off: true
    // when that position may still stand. A repeat it refuses is neither
    // handed off nor shown. Without a gate every repeat is handed off.
    void SetRepeatGate(std::function<bool()> gate) { repeatGate_ = std::move(gate); }

    // Ends the line in LineBuffer: an RMC line is written to the hand-off files
    // and shown (shown even when the write failed), unless its sentence
    // carries a checksum that does not hold; every line is then cleared.
    // The first failed hand-off after a working one is told to the
    // HandoffReport, as is the first working one after a failure.
    void ProcessLine();

    // 1-based position of the first occurrence of `search` in `text`, comparing
    // bytes exactly (case matters); 0 when it does not occur.
    [[nodiscard]] static std::int32_t FindString(std::string_view search, std::string_view text);

    // Writes the hand-off files for `text`; a failure is reported only to the caller.
    [[nodiscard]] bool WriteMMFile(std::string_view text) { return files_.Write(text); }

private:
    // The "$" of the RMC sentence in `line` that may be handed off, if any.
    [[nodiscard]] std::optional<std::size_t> RmcAt(std::string_view line) const;
    [[nodiscard]] bool HandOff(std::string_view sentence);
    void NoteNotHandedOff(std::string_view line, bool damaged, bool overflowed);
    void Raise(SinceFresh seen);
    void TellSurveyWatcher(bool changed);
    void Report(bool written);

    LineBuffer lineBuffer_;
    HandoffFiles files_;
    SentenceDisplay* display_;
    LineSurvey survey_;
    std::function<void()> surveyWatcher_;
    HandoffReport* report_ = nullptr;
    bool handoffFailing_ = false;
    bool acceptAnyTalker_ = false;
    SinceFresh sinceFresh_ = SinceFresh::Nothing; // Damaged and Repeated; the survey judges the rest
    LineSurvey sinceFreshSurvey_; // the lines not handed off since the last fresh position
    std::function<void(bool fresh, bool written)> handoffWatcher_;
    std::function<bool()> repeatGate_;
    std::string previous_; // the last sentence handed off
    std::string rewritten_;
};
