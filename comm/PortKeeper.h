#pragma once

#include "comm/CommError.h"
#include "comm/PortControl.h"
#include "pipeline/HandoffFiles.h"
#include "pipeline/PositionRule.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class CommPort;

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
// points at), for a network source it retries after 1, 2, 4, 8 and then every
// 10 seconds. Either way there is never more than one attempt a second.
//
// A source that hands off no fresh position (one that differs from the one
// before) for the stale time is silent: the hand-off files go, so the host
// shows no old position as current, whether the source sent nothing, noise,
// no $GPRMC or the same sentence again. The port stays open and is back with
// its next fresh position; only a TCP or gpsd connection that sent nothing
// at all is closed, and waited for like a lost one when reconnecting.
//
// The life of the port is one State; every change goes through Next(), and
// what the port holds follows from the state it enters, whatever led there:
// the hand-off folder is claimed in every state where the port is wanted and
// given up in Closed, and the stale clock runs while a position can come.
//
// The keeper is the one owner of whether a position stands in the hand-off
// files (PositionRule): every event that bears on it (a hand-off written or
// failed, the stale clock, a change of state) is judged here, and the files
// go the moment the rule says no. A position stays fresh or stale across
// reopening within one run, so a receiver that repeats the sentence removed
// as stale does not bring it back with every reconnect.
class PortKeeper : public QObject {
    Q_OBJECT

public:
    // Where the port is in its life.
    enum class State {
        Closed, // not wanted: before "Go", after "Stop", after a failure that is only reported
        Opening, // "Go" opened a network source that is still connecting
        Open, // open and standing
        OnTrial, // reopened while waiting; back once it has stood for a while
        Waiting, // wanted but not open: watching for the device, or retrying later
        Silent, // a serial device open but quiet for the stale time; the files are gone
    };
    Q_ENUM(State)

    // What happens to the port; Next() says where each one leads.
    enum class Event {
        Opened, // an open succeeded ("Go" or an attempt while waiting)
        OpenFailed, // an open failed with a failure that can mend itself
        Refused, // an open failed, or the port was lost, with a failure that needs the user
        Connected, // the network source's connection now stands
        TrialPassed, // the reopened port stood long enough
        Lost, // the open port failed
        Quiet, // a TCP or gpsd connection sent nothing at all for the stale time
        Stale, // no fresh position came for the stale time
        Fresh, // a fresh position was handed off
        Stopped, // "Stop" or closing the window
        ReconnectOff, // reconnecting was turned off
    };
    Q_ENUM(Event)

    // Why the port is where it is: the event that led to its state and the
    // failure that came with it (`error` 0 for none).
    struct Cause {
        Event event = Event::Stopped;
        int error = 0;
        QString text;
    };

    // Keeps `port` open on request, removing `files` whenever it closes.
    PortKeeper(CommPort& port, HandoffFiles& files, QObject* parent = nullptr);

    // Whether a wanted port that cannot be open is waited for and reopened.
    // Turning it off ends any waiting.
    void SetReconnect(bool on);

    // How long an open source may hand off no fresh position before it
    // counts as silent; 0 turns the check off. Takes effect at the next open.
    void SetStaleSeconds(int seconds) { staleMs_ = seconds * 1000; }
    [[nodiscard]] int StaleSeconds() const { return staleMs_ / 1000; }

    // "Go": opens the port now. Raises CommError when it cannot be opened,
    // after announcing it (Failed); with reconnecting on and a failure that
    // can mend itself, the port is then waited for. "Go" while waiting tries
    // at once; while opening, on trial or silent it changes nothing; on an
    // open port it raises 8005.
    void Start();

    // "Stop" and closing the window: ends any waiting at once, closes the port
    // and deletes every mmfile.* file. Silent.
    void Stop() noexcept;

    // The open port was lost (the port is already closed) with CommError
    // `number` and `text`: removes the hand-off files and, with reconnecting
    // on, waits for the port. The loss is announced (Failed) unless it only
    // ends a reconnection attempt still on trial: the user already knows the
    // port is being waited for.
    void OnPortLost(int number, const QString& text) noexcept;

    // A sentence was handed off: `fresh` when it differs from the one before
    // (the stale clock starts again, and a silent source is back), `written`
    // when both files were written whole. A failed hand-off removes the
    // files that still stand: they hold an older position.
    void OnHandoff(bool fresh, bool written);

    // Whether the last position may stand again: asked before a sentence that
    // repeats it is handed off.
    [[nodiscard]] bool RepeatMayStand() const;

    // Where the port is in its life.
    [[nodiscard]] State CurrentState() const { return state_; }

    // True while the port is wanted open and is not (yet) back: waiting or on trial.
    [[nodiscard]] bool Waiting() const { return IsWaiting(state_); }

    // True once the port has been open since the last "Go" from closed: a
    // source that goes away comes back, one that never was appears.
    [[nodiscard]] bool WasOpen() const { return wasOpen_; }

    // Whether entering the state now held took away a position that stood:
    // hand-off files written since the last removal.
    [[nodiscard]] bool RemovedAPosition() const { return removedAPosition_; }

    // Why the port is in its state.
    [[nodiscard]] const Cause& LastCause() const { return cause_; }

    // The state before the current one.
    [[nodiscard]] State PreviousState() const { return previous_; }

    // True when the port names a network source rather than a device.
    [[nodiscard]] bool IsNetworkSource() const { return Kind().network; }

    // True for a source that counts as dead when it sends nothing at all: a
    // TCP or gpsd connection, not a device or a UDP listener.
    [[nodiscard]] bool ClosesWhenQuiet() const { return Kind().closesWhenQuiet; }

    // Where `event` leads from `from`, for a device (`network` false) or a
    // network source, with reconnecting `reconnect`. The whole life of a port.
    [[nodiscard]] static State Next(State from, Event event, bool network, bool reconnect);

    // True for failures that can mend themselves, so that waiting for the port
    // makes sense: a missing or lost device, and the network's failures. A
    // refused permission does not mend itself; it is reported and not waited on.
    [[nodiscard]] static bool CanMendItself(int number);

    // The delay before the next attempt after `failures` failed ones in a
    // row: 1, 2, 4, 8 and then 10 seconds.
    [[nodiscard]] static int RetryDelayMs(int failures);

    // The folders to watch for the device at `path` to appear: the nearest
    // existing folder above it and, when `path` is a symbolic link, the
    // nearest existing folder above the device it points at.
    [[nodiscard]] static QStringList FoldersToWatch(const QString& path);

signals:
    // The port moved to `state`.
    void StateChanged(PortKeeper::State state);

    // CommError `number` with `text` led the port where it is now, or kept it
    // there: "Go" failed, the port was lost, a claim was refused. Sent after
    // the files went, before StateChanged.
    void Failed(int number, const QString& text);

    // No fresh position came for the stale time; `heard` tells whether any
    // byte came meanwhile. Sent after the files went, before StateChanged.
    void Silenced(bool heard);

    // The hand-off files were cleaned up (on stop, loss or silence) with `removal`.
    void CleanedUp(HandoffFiles::Removal removal);

    // Waiting for the port began (true) or ended (false: the port is back and
    // open, or waiting was called off by Stop or by turning reconnecting off).
    void WaitingChanged(bool waiting);

private:
    // What the port's name says about its source.
    struct SourceKind {
        bool network = false;
        bool closesWhenQuiet = false;
    };

    [[nodiscard]] static bool IsWaiting(State state) { return state == State::Waiting || state == State::OnTrial; }
    [[nodiscard]] PositionRule::Facts Facts() const;
    void Judge();
    void RemoveStanding(HandoffFiles::Removal removal);
    [[nodiscard]] const SourceKind& Kind() const;
    void Handle(Event event);
    void Handle(Event event, Cause cause);
    void Enter(State next, Cause cause);
    void HoldWhatTheStateNeeds();
    void ClaimOrTell();
    void SetTimers(State from, State next);
    void BeginWaiting();
    void Attempt();
    // One attempt to open while waiting; returns the failure, if any.
    [[nodiscard]] std::optional<CommError> TryToOpen();
    void OnConnected();
    void OnReceived();
    void OnSpeedLocked();
    [[nodiscard]] bool Watching() const;
    void FollowStaleClock();
    void OnStaleTimer();
    void Silence(Event event);
    void AfterFailedAttempt(int number);
    void ScheduleAttempt(int delayMs);
    void ScheduleSoonestAttempt();
    [[nodiscard]] bool WatchForDevice();
    void StopWatching();

    CommPort& port_;
    HandoffFiles& files_;
    PortControl control_;
    bool reconnect_ = false;
    State state_ = State::Closed;
    State previous_ = State::Closed;
    Cause cause_;
    bool wasOpen_ = false;
    bool refusalTold_ = false; // a refused claim is told once until the folder is claimed
    bool heardSinceFresh_ = false;
    bool mayStand_ = false; // a hand-off may have left files since the last removal
    bool removedAPosition_ = false; // entering the state took a standing position away
    bool writtenWhole_ = false; // the last hand-off wrote both files
    bool removalFailing_ = false; // the last removal could not clear the files; told once
    bool folderProblemTold_ = false; // an unusable folder found while waiting is told once
    int failures_ = 0; // failed attempts in a row while waiting
    int staleMs_ = 0;
    mutable QString kindOf_; // the port name Kind() was worked out for
    mutable SourceKind kind_;
    QElapsedTimer sinceAttempt_;
    QElapsedTimer sinceHeard_;
    QElapsedTimer sinceFresh_; // the stale alarm's clock: restarts when the port (re)opens
    QElapsedTimer lastFresh_; // when the position last changed, this run; invalid before the first
    QTimer attemptTimer_;
    QTimer trialTimer_;
    QTimer staleTimer_;
    QFileSystemWatcher watcher_;
};
