#pragma once

#include "comm/CommError.h"
#include "comm/PortControl.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class CommPort;
class HandoffFiles;

// Keeps the port open for as long as the user wants it: from "Go" until "Stop".
//
// Without reconnecting (the default) it is the port control as the window has
// always used it: a port that cannot be opened is reported, and a port lost
// while open stays closed until the next "Go".
//
// With reconnecting on, a port that is wanted but cannot be open (the device
// is missing at "Go", it was unplugged, the network source refused or dropped
// the connection) is waited for and reopened by itself. While it waits no
// hand-off file stands and the process sleeps: for a device it watches the
// folder that holds the device's name (and the folder of the device a link
// points at), for a network source it retries with a growing delay. Either
// way there is never more than one attempt a second.
class PortKeeper : public QObject {
    Q_OBJECT

public:
    // Keeps `port` open on request, removing `files` whenever it closes.
    PortKeeper(CommPort& port, HandoffFiles& files, QObject* parent = nullptr);

    // Whether a wanted port that cannot be open is waited for and reopened.
    // Turning it off ends any waiting.
    void SetReconnect(bool on);

    // "Go": opens the port now. Raises CommError when it cannot be opened;
    // with reconnecting on and a failure that can mend itself, the port is
    // then waited for (Waiting() turns true). "Go" while waiting tries at once.
    void Start();

    // "Stop" and closing the window: ends any waiting at once, closes the port
    // and deletes every mmfile.* file. Silent.
    void Stop() noexcept;

    // The open port was lost (the port is already closed): removes the
    // hand-off files and, with reconnecting on, waits for the port. Returns
    // false when the loss only ends a reconnection attempt still on trial
    // (a network source that accepted the open and then failed): the user
    // already knows the port is being waited for.
    [[nodiscard]] bool OnPortLost(int number) noexcept;

    // True while the port is wanted open and is not (yet) back.
    [[nodiscard]] bool Waiting() const { return waiting_; }

    // True for failures that can mend themselves, so that waiting for the port
    // makes sense: a missing or lost device, and the network's failures. A
    // refused permission does not mend itself; it is reported and not waited on.
    [[nodiscard]] static bool CanMendItself(int number);

    // The folders to watch for the device at `path` to appear: the nearest
    // existing folder above it and, when `path` is a symbolic link, the
    // nearest existing folder above the device it points at.
    [[nodiscard]] static QStringList FoldersToWatch(const QString& path);

signals:
    // Waiting for the port began (true) or ended (false: the port is back and
    // open, or waiting was called off by Stop or by turning reconnecting off).
    void WaitingChanged(bool waiting);

private:
    void BeginWaiting();
    void EndWaiting();
    void Attempt();
    // One attempt to open while waiting; returns the failure, if any.
    [[nodiscard]] std::optional<CommError> TryToOpen();
    void Opened();
    void StartTrial();
    void AfterFailedAttempt(int number);
    void Confirm();
    void ScheduleAttempt(int delayMs);
    void ScheduleSoonestAttempt();
    void RetryLater();
    [[nodiscard]] bool WatchForDevice();
    [[nodiscard]] bool IsNetworkSource() const;

    CommPort& port_;
    PortControl control_;
    bool reconnect_ = false;
    bool waiting_ = false;
    bool onTrial_ = false; // a network source opened during waiting, not yet confirmed
    int retryDelayMs_ = 0;
    QElapsedTimer sinceAttempt_;
    QTimer attemptTimer_;
    QTimer trialTimer_;
    QFileSystemWatcher watcher_;
};
