#include "comm/PortKeeper.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/DevicePath.h"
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
    connect(&port_, &CommPort::SpeedLocked, this, &PortKeeper::OnSpeedLocked);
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
//             Stale                   Silent
//   Silent    Fresh                   Open
//             Quiet                   Waiting (network, reconnecting) / Closed (network)
//             Lost                    Waiting (reconnecting) / Closed
//   Waiting   Opened                  OnTrial
//             ReconnectOff            Closed
//   OnTrial   TrialPassed             Open
//             Lost, Refused           Waiting
//             Quiet                   Silent (device) / Waiting (network)
//             Stale                   Silent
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
        if (event == Event::Stale)
            return State::Silent;
        break;
    case State::Silent:
        if (event == Event::Fresh)
            return State::Open;
        if (event == Event::Quiet)
            return network ? lostTo : from;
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
        case Event::Stale:
            return State::Silent;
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
    Handle(event, Cause {});
}

void PortKeeper::Handle(Event event, Cause cause)
{
    cause.event = event;
    Enter(Next(state_, event, IsNetworkSource(), reconnect_), std::move(cause));
}

// Entering a state gives the port, the files and the folder what that state
// needs, whatever event led there; then the failure or silence that led
// there is told, then the state. A failure that leaves the state as it was
// (a refused "Go" while closed) is told as well.
void PortKeeper::Enter(State next, Cause cause)
{
    const State from = state_;
    if (next == from && cause.error == 0 && cause.event != Event::Stopped)
        return;
    state_ = next;
    if (next != from)
        previous_ = from;
    cause_ = std::move(cause);
    removedAPosition_ = mayStand_;
    HoldWhatTheStateNeeds();
    if (cause_.event == Event::Quiet || cause_.event == Event::Stale)
        emit Silenced(heardSinceFresh_ && cause_.event == Event::Stale);
    else if (cause_.error != 0)
        emit Failed(cause_.error, cause_.text);
    if (next == from)
        return;
    SetTimers(from, next);
    emit StateChanged(next);
    if (next == State::Open)
        wasOpen_ = true; // after StateChanged, which tells whether it was open before
    if (IsWaiting(from) != IsWaiting(next))
        emit WaitingChanged(IsWaiting(next));
}

// The folder is claimed while the port is wanted and free in Closed; the
// files go (with any an earlier run left in the folder), before anything is
// told, on the way to Closed, Waiting and Silent, where no position stands.
void PortKeeper::HoldWhatTheStateNeeds()
{
    switch (state_) {
    case State::Closed:
        RemoveStanding(control_.Stop());
        refusalTold_ = false;
        folderProblemTold_ = false;
        return;
    case State::Waiting:
        RemoveStanding(control_.Close());
        break;
    case State::Silent:
        RemoveStanding(files_.RemoveAll());
        break;
    case State::Opening:
    case State::Open:
    case State::OnTrial:
        break;
    }
    ClaimOrTell();
}

// The claim is normally held from "Go" on; it can be lost only where the
// folder's path came to lead to another folder, which another mmhook holds.
void PortKeeper::ClaimOrTell()
{
    const std::optional<std::string> refusal = control_.Claim();
    if (!refusal) {
        refusalTold_ = false;
        return;
    }
    if (refusalTold_)
        return;
    refusalTold_ = true;
    emit Failed(CommError::FolderTaken, QString::fromStdString(*refusal));
}

// The timers and the watch of the state left stop, those of the state entered start.
void PortKeeper::SetTimers(State from, State next)
{
    if (next != State::Waiting) {
        attemptTimer_.stop();
        StopWatching();
    } else if (from != State::OnTrial) {
        BeginWaiting();
    }
    if (next != State::OnTrial)
        trialTimer_.stop();
    else if (!port_.Connecting())
        trialTimer_.start();
    FollowStaleClock();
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
        if (const std::optional<CommError> failure = TryToOpen()) {
            emit Failed(failure->ErrorNumber(), QString::fromStdString(failure->what()));
            throw *failure;
        }
        return;
    case State::Open:
        try {
            control_.Start(); // the component refuses a second open (8005)
        } catch (const CommError& error) {
            emit Failed(error.ErrorNumber(), QString::fromStdString(error.what()));
            throw;
        }
        return;
    case State::Closed:
        break;
    }
    wasOpen_ = false;
    lastFresh_.invalidate(); // a new run: no position yet
    try {
        control_.Start();
    } catch (const CommError& error) {
        sinceAttempt_.start();
        Handle(CanMendItself(error.ErrorNumber()) ? Event::OpenFailed : Event::Refused,
               {Event::Refused, error.ErrorNumber(), QString::fromStdString(error.what())});
        throw;
    }
    Handle(Event::Opened);
    if (state_ == State::Opening && !port_.Connecting())
        Handle(Event::Connected); // a network source that opens at once (udp://)
}

void PortKeeper::Stop() noexcept
{
    Handle(Event::Stopped);
}

void PortKeeper::OnPortLost(int number, const QString& text) noexcept
{
    if (state_ == State::OnTrial) {
        Handle(Event::Lost);
        AfterFailedAttempt(number);
        return;
    }
    // The loss counts as an attempt: the device is usually still going
    // away, so the first try comes a second later.
    sinceAttempt_.start();
    Handle(CanMendItself(number) ? Event::Lost : Event::Refused, {Event::Lost, number, text});
}

void PortKeeper::OnHandoff(bool fresh, bool written)
{
    mayStand_ = true;
    writtenWhole_ = written;
    if (fresh) {
        lastFresh_.start();
        sinceFresh_.start();
        heardSinceFresh_ = false;
        if (state_ == State::Silent)
            Handle(Event::Fresh);
    }
    Judge();
}

bool PortKeeper::RepeatMayStand() const
{
    PositionRule::Facts facts = Facts();
    facts.writtenWhole = true; // the repeat is about to be written
    return PositionRule::Stands(facts);
}

PositionRule::Facts PortKeeper::Facts() const
{
    PositionRule::Facts facts;
    facts.portOpen = state_ == State::Open || state_ == State::OnTrial;
    facts.claimHeld = files_.Claimed();
    facts.writtenWhole = writtenWhole_;
    if (lastFresh_.isValid())
        facts.sinceFreshMs = lastFresh_.elapsed();
    facts.staleMs = staleMs_;
    return facts;
}

// Removes what may stand the moment the rule says it must not. States
// without a position remove the files on entering (HoldWhatTheStateNeeds);
// this catches what happens within a state: a hand-off that failed.
void PortKeeper::Judge()
{
    if (!mayStand_)
        return;
    const PositionRule::Facts facts = Facts();
    if (!PositionRule::Stands(facts)) {
        RemoveStanding(files_.RemoveAll());
        return;
    }
    // A repeat written after a reopen stands only until its position turns
    // stale, which may come before the alarm that restarted with the port.
    if (facts.staleMs > 0 && staleTimer_.isActive()) {
        const qint64 leftMs = facts.staleMs - *facts.sinceFreshMs;
        if (staleTimer_.remainingTime() > leftMs)
            staleTimer_.start(static_cast<int>(std::max<qint64>(1, leftMs)));
    }
}

// A removal that leaves nothing standing ends the watch until the next
// hand-off; one that could not clear the files is tried again at the next
// event and told once until a removal works.
void PortKeeper::RemoveStanding(HandoffFiles::Removal removal)
{
    const bool cleared = removal != HandoffFiles::Removal::Failed;
    mayStand_ = !cleared;
    const bool toldAlready = !cleared && removalFailing_;
    removalFailing_ = !cleared;
    if (!toldAlready)
        emit CleanedUp(removal);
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

// Attempts fail silently, the box already saying that the port is waited
// for; only a folder another mmhook took, or one that can no longer be
// written, is told, once: the port coming back would not mend that.
void PortKeeper::Attempt()
{
    if (state_ != State::Waiting)
        return;
    const std::optional<CommError> failure = TryToOpen();
    if (!failure)
        return;
    bool* told = nullptr;
    if (failure->ErrorNumber() == CommError::FolderTaken)
        told = &refusalTold_;
    else if (failure->ErrorNumber() == CommError::FolderUnusable)
        told = &folderProblemTold_;
    if (!told || *told)
        return;
    *told = true;
    emit Failed(failure->ErrorNumber(), QString::fromStdString(failure->what()));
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
    folderProblemTold_ = false;
    Handle(Event::Opened);
    return std::nullopt;
}

// A source that is still connecting is not back yet: a connection that fails
// late (no answer within the connect timeout) must not first close the box as
// if the receiver were back, and then open another.
void PortKeeper::OnConnected()
{
    if (state_ == State::OnTrial)
        trialTimer_.start();
    else
        Handle(Event::Connected);
    FollowStaleClock();
}

// Runs once per batch of characters from the source, never per character.
void PortKeeper::OnReceived()
{
    sinceHeard_.start();
    heardSinceFresh_ = true;
}

// The watch begins with the speed found: the hunt before it hands off nothing.
void PortKeeper::OnSpeedLocked()
{
    sinceFresh_.start();
    sinceHeard_.start();
}

// The stale clock runs while a fresh position can come: open, on trial and
// not connecting any more; while silent only for a connection, which is
// closed once it sends nothing at all.
bool PortKeeper::Watching() const
{
    if (staleMs_ <= 0 || port_.Connecting())
        return false;
    return state_ == State::Open || state_ == State::OnTrial || (state_ == State::Silent && ClosesWhenQuiet());
}

// The clock starts when a watched state is entered from one that is not.
void PortKeeper::FollowStaleClock()
{
    if (!Watching()) {
        staleTimer_.stop();
        return;
    }
    if (staleTimer_.isActive())
        return;
    sinceFresh_.start();
    sinceHeard_.start();
    heardSinceFresh_ = false;
    staleTimer_.start(staleMs_);
}

// The timer is not restarted for each position: when it runs out it looks at
// when the last fresh one came, and waits for the rest if that was less than
// the stale time ago. While the speed is hunted no alarm is raised: the hunt
// tells of its own fruitless rounds.
void PortKeeper::OnStaleTimer()
{
    if (port_.Hunting()) {
        staleTimer_.start(staleMs_);
        return;
    }
    const qint64 quietMs = sinceHeard_.elapsed();
    if (ClosesWhenQuiet() && quietMs >= staleMs_) {
        Silence(Event::Quiet);
        return;
    }
    const qint64 staleForMs = state_ == State::Silent ? 0 : sinceFresh_.elapsed();
    if (staleForMs >= staleMs_) {
        Silence(Event::Stale);
        return;
    }
    Judge();
    qint64 nextMs = staleMs_ - staleForMs;
    if (ClosesWhenQuiet())
        nextMs = std::min(nextMs, staleMs_ - quietMs);
    staleTimer_.start(static_cast<int>(std::max<qint64>(1, nextMs)));
}

void PortKeeper::Silence(Event event)
{
    const bool onTrial = state_ == State::OnTrial;
    sinceAttempt_.start();
    Handle(event);
    if (onTrial && state_ == State::Waiting)
        AfterFailedAttempt(CommError::SourceSilent);
    FollowStaleClock();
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
    if (!DevicePath::AppearsInFolder())
        return false;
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

void PortKeeper::StopWatching()
{
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
}

// Worked out once for each port name, not at every event.
const PortKeeper::SourceKind& PortKeeper::Kind() const
{
    if (kindOf_ == port_.PortName() && !kindOf_.isNull())
        return kind_;
    kindOf_ = port_.PortName();
    const std::optional<PortAddress> address = PortAddress::Parse(kindOf_.toStdString());
    kind_.network = address && address->IsNetwork();
    kind_.closesWhenQuiet
        = address && (address->GetKind() == PortAddress::Kind::Tcp || address->GetKind() == PortAddress::Kind::Gpsd);
    return kind_;
}
