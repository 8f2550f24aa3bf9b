#pragma once

#include "pipeline/HandoffFiles.h"
#include "pipeline/LineBuffer.h"
#include "pipeline/LineSurvey.h"

#include <cstdint>
#include <functional>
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

    // The line in progress.
    LineBuffer& Line() { return lineBuffer_; }

    // The hand-off files, for the port control that removes them on stop.
    HandoffFiles& Files() { return files_; }
    [[nodiscard]] const HandoffFiles& Files() const { return files_; }

    // Writes the hand-off files in `folder` from now on; the caller removes
    // those of the old folder first.
    void SetFolder(std::string folder) { files_ = HandoffFiles(std::move(folder)); }

    // What the lines since the last reset say about the source.
    LineSurvey& Survey() { return survey_; }
    [[nodiscard]] const LineSurvey& Survey() const { return survey_; }

    // Called when the survey's finding changes (once a line at most).
    void SetSurveyWatcher(std::function<void()> watcher) { surveyWatcher_ = std::move(watcher); }

    // Ends the line in LineBuffer: an RMC line is written to the hand-off files
    // and shown (shown even when the write failed); every line is then cleared.
    // The first failed hand-off after a working one is told to the
    // HandoffReport, as is the first working one after a failure.
    void ProcessLine();

    // 1-based position of the first occurrence of `search` in `text`, comparing
    // bytes exactly (case matters); 0 when it does not occur.
    [[nodiscard]] static std::int32_t FindString(std::string_view search, std::string_view text);

    // Writes the hand-off files for `text`; a failure is reported only to the caller.
    [[nodiscard]] bool WriteMMFile(std::string_view text) { return files_.Write(text); }

private:
    [[nodiscard]] static bool IsPositionReport(std::string_view line);
    void HandOff(std::string_view sentence);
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
    std::string rewritten_;
};
