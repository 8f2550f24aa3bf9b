#pragma once

#include "comm/CommPort.h"
#include "comm/EventLog.h"
#include "comm/PortKeeper.h"
#include "pipeline/HandoffFiles.h"
#include "pipeline/HandoffReport.h"
#include "pipeline/LineAssembler.h"
#include "pipeline/Module3.h"
#include "pipeline/Voice.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SentenceDisplay;

// The program without its window: the serial component, the pipeline that
// hands its sentences off, and the keeper of the port, driven by "Go" and
// "Stop". It never talks to the user itself: what goes wrong is written to
// the event log (standard error) and announced through Problem, for a window
// to show in its one box; ProblemCleared says the box may go. The port's
// state, and a text for it, are for the window to show.
class FileHook : public QObject, private HandoffReport {
    Q_OBJECT

public:
    // The receiver at `portName` (read at `baudRate` when it is a serial
    // device), handing off in `folder`, logging to standard error.
    FileHook(const QString& portName, std::int32_t baudRate, const std::string& folder, QObject* parent = nullptr);
    ~FileHook() override;

    // "Go": opens the port. A failure is announced through Problem, never thrown.
    void Go();

    // "Stop" and closing: closes the port, removes the hand-off files, ends any wait.
    void Stop();

    // Keep the port open from "Go" until "Stop": when it cannot be open (the
    // receiver is missing, unplugged, or the network source is down), wait
    // for it and open it again by itself.
    void SetReconnect(bool on) { keeper_.SetReconnect(on); }

    // Also hand off RMC sentences from talkers other than GP, rewritten as $GPRMC.
    void SetAcceptAnyTalker(bool accept)
    {
        module3_.SetAcceptAnyTalker(accept);
        emit ActivityChanged();
    }

    // How long the open source may hand off no fresh position before the
    // hand-off files go and it counts as silent; 0 (the default here) turns it off.
    void SetStaleSeconds(int seconds) { keeper_.SetStaleSeconds(seconds); }

    // How the texts for the user name what to change: by option (the
    // default: standard error, a run without a window) or, for a window that
    // shows them, by its menu.
    void SetVoice(Voice voice);

    // Where accepted sentences are shown; may be null.
    void SetDisplay(SentenceDisplay* display) { module3_.SetDisplay(display); }

    // Writes the event log to `log` instead of standard error (for tests); null restores it.
    void SetEventLog(EventLog* log);

    // The serial component (named "MSComm1"), for start-up options and tests.
    [[nodiscard]] CommPort& Port() { return *port_; }

    // The port's name, as given to --port.
    [[nodiscard]] QString PortName() const;

    // Reads `portName` from the next "Go" on. The caller stops the port first.
    void SetPortName(const QString& portName);

    // The folder the hand-off files are written in.
    [[nodiscard]] const std::string& Folder() const { return module3_.Files().Folder(); }

    // Hands off in `folder` from the next "Go" on. The caller stops the port
    // first, so that the old folder's files are removed.
    void SetFolder(const std::string& folder) { module3_.SetFolder(folder); }

    // Whether RMC sentences from any talker are handed off.
    [[nodiscard]] bool AcceptsAnyTalker() const { return module3_.AcceptsAnyTalker(); }

    // What is happening while no sentence is handed off, in a few words and
    // the window's: waiting for the first sentence, a wrong speed, NMEA
    // without $GPRMC, a silent source, what "Go" will read. What to do comes
    // first. Changes are announced by ActivityChanged.
    [[nodiscard]] QString ActivityText() const { return ActivityText(PortName()); }

    // The same, naming the source as `source` (its path shortened to fit).
    [[nodiscard]] QString ActivityText(const QString& source) const;

    // A choice was made while closed: the texts say what "Go" will read, no
    // longer why the source before it fell silent or failed.
    void ForgetSilence();

    // Where the port is in its life.
    [[nodiscard]] PortKeeper::State State() const { return keeper_.CurrentState(); }

    // One sentence on what the port is doing now, for a tip or a status line.
    [[nodiscard]] QString StateText() const;

    // This mmhook as the claim on its folder names it (process, source, since
    // when); nothing while it holds no folder.
    [[nodiscard]] std::optional<FolderLock::Claimant> Claimant() const { return module3_.Files().Claimant(); }

    // True while hand-offs fail: the sentences that arrive reach no file.
    [[nodiscard]] bool HandoffsFailing() const { return module3_.HandoffFailing(); }

    // The error being shown (0 when none) and its text as Problem gave it.
    [[nodiscard]] int ProblemNumber() const { return problemNumber_; }
    [[nodiscard]] QString ProblemText() const;

signals:
    // The port moved to `state`.
    void StateChanged(PortKeeper::State state);

    // Error `number` happened: `text` says what and what to do. A new problem
    // replaces the one shown.
    void Problem(int number, const QString& text);

    // The problem shown is over: the port is back, or the user stopped.
    void ProblemCleared();

    // ActivityText() has changed.
    void ActivityChanged();

private:
    // What a stale position is blamed on, from the lines since the last fresh one.
    enum class Staleness {
        Nothing, // no byte at all
        Noise, // bytes, but no sentence (a wrong speed)
        NoRmc, // sentences, none of them $GPRMC
        Damaged, // $GPRMC sentences whose checksum did not hold
        Repeated, // the same position again
    };

    void HandoffFailed(std::string_view reason) override;
    void HandoffRestored() override;
    void OnCleanedUp(HandoffFiles::Removal removal);
    void OnStreamBroken();
    void OnFailed(int number, const QString& text);
    void OnSilenced(bool heard);
    void OnStateChanged(PortKeeper::State state);
    void LogStateChange(PortKeeper::State state);
    void OnActivityChanged();
    [[nodiscard]] bool Silenced() const;
    [[nodiscard]] QString OpenText(const QString& source) const;
    [[nodiscard]] QString WhyNothingIsHandedOff() const;
    [[nodiscard]] QString WaitingActivityText(const QString& source) const;
    [[nodiscard]] QString SilenceSummary(const QString& source) const;
    [[nodiscard]] QString ProblemSummary(const QString& source) const;
    [[nodiscard]] QString HandoffFailureSummary() const;
    [[nodiscard]] QString HandoffFailureAdvice() const;
    void Report(int number, const QString& text);
    void ClearProblem();
    void Log(int number, const QString& text);
    [[nodiscard]] QString BoxText() const;
    [[nodiscard]] QString WaitingText() const;
    [[nodiscard]] QString SilenceText() const;
    [[nodiscard]] QString ExistingPorts() const;

    CommPort* port_;
    Module3 module3_;
    LineAssembler assembler_;
    PortKeeper keeper_;
    EventLog standardError_;
    EventLog* log_;
    bool emptiedTold_ = false; // files the folder would not delete are told of once
    Staleness staleness_ = Staleness::Nothing; // what the last silence was blamed on
    bool silenceForgotten_ = false; // a choice since the last silence
    Voice voice_ = Voice::CommandLine;
    QString whyLogged_; // why nothing is handed off, as last logged while open
    int problemNumber_ = 0;
    QString problemText_;
};
