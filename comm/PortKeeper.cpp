#include "comm/PortKeeper.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortAddress.h"
#include "pipeline/HandoffFiles.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// Never more than one attempt to open a second, whatever wakes the keeper.
constexpr int kMinAttemptGapMs = 1000;

// A network source is retried after a growing delay, up to a cap that still
// brings a restarted server back within seconds.
constexpr int kFirstRetryMs = 1000;
constexpr int kRetryCapMs = 10000;

// A reopened port can fail again at once: a network source can accept the
// open and refuse a moment later (connection refused, host not found arrive
// after the open returned), a server can take the connection and drop it,
// and a device can hang up right after it opened. It counts as back once it
// has stood this long.
constexpr int kTrialMs = 2000;

using State = PortKeeper::State;
using Event = PortKeeper::Event;

// The folder at `path` or, when it does not exist, the nearest one above it.
QString NearestExistingFolder(const QString& path)
{
    QFileInfo info(path);
    while (!info.isDir()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

} // namespace

PortKeeper::PortKeeper(CommPort& port, HandoffFiles& files, QObject* parent)
    : QObject(parent)
    , port_(port)
    , files_(files)
    , control_(port, files)
{
    attemptTimer_.setSingleShot(true);
    // Retries are a second apart at the soonest: a coarse timer could come early.
    attemptTimer_.setTimerType(Qt::PreciseTimer);
    trialTimer_.setSingleShot(true);
    trialTimer_.setInterval(kTrialMs);
    staleTimer_.setSingleShot(true);
    connect(&attemptTimer_, &QTimer::timeout, this, &PortKeeper::Attempt);
    connect(&trialTimer_, &QTimer::timeout, this, [this] { Handle(Event::TrialPassed); });
    connect(&staleTimer_, &QTimer::timeout, this, &PortKeeper::OnStaleTimer);
    connect(&port_, &CommPort::PortConnected, this, &PortKeeper::OnConnected);
    connect(&port_, &CommPort::Received, this, &PortKeeper::OnReceived);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortKeeper::ScheduleSoonestAttempt);
}

// The life of a port. Every event not named for a state leaves it where it is.
//
//   from      event                   to
//   Closed    Opened                  Opening (network) / Open (device)
//             OpenFailed              Waiting (reconnecting) / Closed
//   Opening   Connected               Open
//             Lost                    Waiting (reconnecting) / Closed
//   Open      Lost                    Waiting (reconnecting) / Closed
//             Quiet                   Silent (device) / Waiting (network, reconnecting) / Closed
//   Silent    Heard                   Open
//             Lost                    Waiting (reconnecting) / Closed
//   Waiting   Opened                  OnTrial
//             ReconnectOff            Closed
//   OnTrial   TrialPassed             Open
//             Lost, Refused           Waiting
//             Quiet                   Silent (device) / Waiting (network)
//             ReconnectOff            Open
//   any       Refused (not waiting)   Closed
//   any       Stopped                 Closed
PortKeeper::State PortKeeper::Next(State from, Event event, bool network, bool reconnect)
{
    const State lostTo = reconnect ? State::Waiting : State::Closed;
    if (event == Event::Stopped)
        return State::Closed;
    switch (from) {
    case State::Closed:
        if (event == Event::Opened)
            return network ? State::Opening : State::Open;
        return event == Event::OpenFailed ? lostTo : from;
    case State::Opening:
        if (event == Event::Connected)
            return State::Open;
        break;
    case State::Open:
        if (event == Event::Quiet)
            return network ? lostTo : State::Silent;
        break;
    case State::Silent:
        if (event == Event::Heard)
            return State::Open;
        break;
    case State::Waiting:
        if (event == Event::Opened)
            return State::OnTrial;
        return event == Event::ReconnectOff ? State::Closed : from;
    case State::OnTrial:
        switch (event) {
        case Event::TrialPassed:
        case Event::ReconnectOff:
            return State::Open;
        case Event::Lost:
        case Event::Refused:
            return State::Waiting;
        case Event::Quiet:
            return network ? State::Waiting : State::Silent;
        default:
            return from;
        }
    }
    if (event == Event::Lost)
        return lostTo;
    return event == Event::Refused ? State::Closed : from;
}

void PortKeeper::Handle(Event event)
{
    Enter(Next(state_, event, IsNetworkSource(), reconnect_));
}

// What each state needs while the port is in it: the timers and the watch of
// the states it leaves stop, those of the state it enters start.
void PortKeeper::Enter(State next)
{
    const State from = state_;
    if (next == from)
        return;
    state_ = next;
    if (next != State::Waiting) {
        attemptTimer_.stop();
        StopWatching();
    }
    if (next != State::OnTrial)
        trialTimer_.stop();
    if (next != State::Open && next != State::OnTrial)
        staleTimer_.stop();
    switch (next) {
    case State::Closed:
    case State::Opening:
    case State::Silent:
        break;
    case State::Open:
        wasOpen_ = true;
        if (from != State::OnTrial)
            StartStaleClock();
        break;
    case State::OnTrial:
        if (!port_.Connecting()) {
            trialTimer_.start();
            StartStaleClock();
        }
        break;
    case State::Waiting:
        if (from != State::OnTrial)
            BeginWaiting();
        break;
    }
    emit StateChanged(next);
    if (IsWaiting(from) != IsWaiting(next))
        emit WaitingChanged(IsWaiting(next));
}

void PortKeeper::SetReconnect(bool on)
{
    reconnect_ = on;
    if (!on)
        Handle(Event::ReconnectOff);
}

void PortKeeper::Start()
{
    switch (state_) {
    case State::Opening:
    case State::OnTrial:
    case State::Silent:
        return; // already on its way, or open and listening
    case State::Waiting:
        if (const std::optional<CommError> failure = TryToOpen())
            throw *failure;
        return;
    case State::Open:
        control_.Start(); // the component refuses a second open (8005)
        return;
    case State::Closed:
        break;
    }
    wasOpen_ = false;
    try {
        control_.Start();
    } catch (const CommError& error) {
        sinceAttempt_.start();
        Handle(CanMendItself(error.ErrorNumber()) ? Event::OpenFailed : Event::Refused);
        throw;
    }
    Handle(Event::Opened);
    if (state_ == State::Opening && !port_.Connecting())
        Handle(Event::Connected); // a network source that opens at once (udp://)
}

void PortKeeper::Stop() noexcept
{
    Handle(Event::Stopped);
    Report(control_.Stop());
}

bool PortKeeper::OnPortLost(int number) noexcept
{
    // The port is closed already; the files go with it.
    CloseAfterFailure(state_ == State::OnTrial || (reconnect_ && CanMendItself(number)));
    if (state_ == State::OnTrial) {
        Handle(Event::Lost);
        AfterFailedAttempt(number);
        return false;
    }
    // The loss counts as an attempt: the device is usually still going
    // away, so the first try comes a second later.
    sinceAttempt_.start();
    Handle(CanMendItself(number) ? Event::Lost : Event::Refused);
    return true;
}

// A receiver gets plugged in; a server gets started, a network comes up, another
// program lets go of a UDP port. Permission (8010) needs the user to join a
// group and log in again; a device held by another program (8012, often gpsd)
// or refusing its settings (8015) needs the user to act too: those are
// reported, not waited on. Once waiting, though, any failure keeps the wait
// going, since a device just plugged in may briefly refuse all of these.
bool PortKeeper::CanMendItself(int number)
{
    switch (number) {
    case CommError::PortNotFound:
    case CommError::PortLost:
    case CommError::ConnectionRefused:
    case CommError::HostNotFound:
    case CommError::ConnectionLost:
    case CommError::AddressInUse:
    case CommError::SourceUnreachable:
    case CommError::SourceSilent:
        return true;
    default:
        return false;
    }
}

int PortKeeper::RetryDelayMs(int failures)
{
    const int shift = std::clamp(failures, 0, 4);
    return std::min(kFirstRetryMs << shift, kRetryCapMs);
}

QStringList PortKeeper::FoldersToWatch(const QString& path)
{
    const QFileInfo info(path);
    QStringList folders {NearestExistingFolder(info.absolutePath())};
    if (info.isSymLink()) {
        const QString target = NearestExistingFolder(QFileInfo(info.symLinkTarget()).absolutePath());
        if (!folders.contains(target))
            folders.append(target);
    }
    return folders;
}

// A fresh wait: the first attempt comes a second after the failure that began it.
void PortKeeper::BeginWaiting()
{
    failures_ = 0;
    if (!IsNetworkSource())
        static_cast<void>(WatchForDevice());
    ScheduleSoonestAttempt();
}

void PortKeeper::Attempt()
{
    if (state_ == State::Waiting)
        static_cast<void>(TryToOpen());
}

std::optional<CommError> PortKeeper::TryToOpen()
{
    sinceAttempt_.start();
    try {
        control_.Start();
    } catch (const CommError& error) {
        AfterFailedAttempt(error.ErrorNumber());
        return error;
    }
    Handle(Event::Opened);
    return std::nullopt;
}

// A source that is still connecting is not back yet: a connection that fails
// late (no answer within the connect timeout) must not first close the box as
// if the receiver were back, and then open another.
void PortKeeper::OnConnected()
{
    if (state_ == State::OnTrial) {
        trialTimer_.start();
        StartStaleClock();
        return;
    }
    Handle(Event::Connected);
}

// Runs once per batch of characters from the source, never per character.
void PortKeeper::OnReceived()
{
    sinceHeard_.start();
    if (state_ == State::Silent)
        Handle(Event::Heard);
}

void PortKeeper::StartStaleClock()
{
    if (staleMs_ <= 0)
        return;
    sinceHeard_.start();
    staleTimer_.start(staleMs_);
}

// The timer is not restarted for each batch of characters: when it runs out
// it looks at when the source was last heard, and waits for the rest if that
// was less than the stale time ago.
void PortKeeper::OnStaleTimer()
{
    const qint64 quietMs = sinceHeard_.elapsed();
    if (quietMs < staleMs_) {
        staleTimer_.start(static_cast<int>(staleMs_ - quietMs));
        return;
    }
    const bool onTrial = state_ == State::OnTrial;
    emit Silenced();
    if (IsNetworkSource())
        CloseAfterFailure(reconnect_);
    else
        Report(files_.RemoveAll());
    sinceAttempt_.start();
    Handle(Event::Quiet);
    if (onTrial && state_ == State::Waiting)
        AfterFailedAttempt(CommError::SourceSilent);
}

// A missing device is waited for through the folder watch alone. Anything
// else (a network source, a device that is there but will not open yet, as
// while the system is still setting up a device just plugged in) is retried
// after a growing delay.
void PortKeeper::AfterFailedAttempt(int number)
{
    if (number == CommError::PortAlreadyOpen)
        return;
    if (number == CommError::PortNotFound && !IsNetworkSource() && WatchForDevice())
        return;
    ++failures_;
    ScheduleAttempt(RetryDelayMs(failures_));
}

void PortKeeper::ScheduleAttempt(int delayMs)
{
    if (state_ != State::Waiting)
        return;
    if (!attemptTimer_.isActive() || attemptTimer_.remainingTime() > delayMs)
        attemptTimer_.start(delayMs);
}

// As soon as the gap since the last attempt allows: what a watched folder's
// change asks for. Changes in a burst (a device and its links appearing)
// fold into one attempt.
void PortKeeper::ScheduleSoonestAttempt()
{
    const qint64 since = sinceAttempt_.isValid() ? sinceAttempt_.elapsed() : kMinAttemptGapMs;
    ScheduleAttempt(static_cast<int>(std::max<qint64>(0, kMinAttemptGapMs - since)));
}

// Points the watch at the folders where the device would appear; true if it
// watches them. A folder watched for the first time may already hold the
// device (it may have appeared before the watch), so that asks for an attempt.
bool PortKeeper::WatchForDevice()
{
    const QStringList wanted = FoldersToWatch(port_.PortName());
    const QStringList watched = watcher_.directories();
    for (const QString& folder : watched) {
        if (!wanted.contains(folder))
            watcher_.removePath(folder);
    }
    bool widened = false;
    for (const QString& folder : wanted) {
        if (!watched.contains(folder))
            widened = watcher_.addPath(folder) || widened;
    }
    if (widened)
        ScheduleSoonestAttempt();
    return !watcher_.directories().isEmpty();
}

// Closes the port and removes the files after a failure; the hand-off folder
// stays claimed when a new attempt to open the port will follow.
void PortKeeper::CloseAfterFailure(bool waitFollows)
{
    Report(waitFollows ? control_.Close() : control_.Stop());
}

void PortKeeper::Report(HandoffFiles::Removal removal)
{
    emit CleanedUp(removal);
}

void PortKeeper::StopWatching()
{
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
}

bool PortKeeper::IsNetworkSource() const
{
    const std::optional<PortAddress> address = PortAddress::Parse(port_.PortName().toStdString());
    return address && address->IsNetwork();
}
