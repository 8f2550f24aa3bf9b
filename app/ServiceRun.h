#pragma once

#include "app/SpeedHuntLog.h"
#include "app/StartupOptions.h"
#include "comm/EventLog.h"
#include "comm/FileHook.h"

#include <QObject>

#include <optional>
#include <string>

class Settings;

// mmhook without its window (--no-window): the same hand-offs, locks and
// clean-ups as with one, started at once, with the event log on standard
// error as the only output. It needs Qt's core and no display: no GUI
// application object is ever made, so no platform plugin is loaded.
//
// The run ends on SIGTERM, SIGINT or SIGHUP, with the port closed and the
// hand-off files removed (status 0), or as soon as the port cannot be open
// and nothing waits for it: a failure without --reconnect, or one that does
// not mend itself (kPortUnavailable), or a hand-off folder that is unusable
// or taken by another mmhook (kBadFolder). A run that ends that way logs a
// last line with its exit status and the error that ended it.
class ServiceRun : public QObject {
    Q_OBJECT

public:
    // Ended by a signal, the files removed.
    static constexpr int kStopped = 0;
    // The hand-off folder is unusable or another mmhook hands off there; the
    // same status as a bad --dir at start.
    static constexpr int kBadFolder = 2;
    // The port could not be opened, or was lost, and nothing waits for it.
    static constexpr int kPortUnavailable = 3;

    // A run with the port, folder and rules of `options`.
    explicit ServiceRun(const StartupOptions& options, Settings& settings, QObject* parent = nullptr);

    // Runs the whole service under a core application, then ends the process
    // with its exit status.
    [[noreturn]] static void Exec(int argc, char* argv[], const StartupOptions& options, Settings& settings);

    // "Go": opens the port, once the log says where the run's settings came
    // from. Returns the exit status when it cannot be open and nothing waits
    // for it; otherwise the run goes on until Finished.
    [[nodiscard]] std::optional<int> Start();

    // Ends the run: closes the port and removes the hand-off files.
    void Stop();

    // The status for a run that ended because error `number` left the port closed.
    [[nodiscard]] static int StatusFor(int number);

signals:
    // The port closed by itself and nothing waits for it: the run is over with `status`.
    void Finished(int status);

private:
    [[nodiscard]] static int Serve(const StartupOptions& options, Settings& settings);
    void OnStateChanged(PortKeeper::State state);
    void OnProblem(int number);
    void FinishIfClosed();
    [[nodiscard]] int GiveUp();
    [[nodiscard]] QString GivingUpText(int status) const;

    FileHook hook_;
    EventLog events_; // the run's own lines and the speed hunt's, in the same form as the hook's
    SpeedHuntLog huntLog_;
    std::string settingsAccount_; // where the settings came from, for the log at start
    int lastProblem_ = 0;
    bool reconnect_ = false; // --reconnect: failures that mend themselves are waited for
    bool running_ = false; // between a Start that left the port wanted and Stop
};
