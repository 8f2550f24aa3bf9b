#include "comm/PortKeeper.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortAddress.h"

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

// A network source can accept the open and refuse a moment later (connection
// refused, host not found arrive after the open returned), and a server can
// take the connection and drop it at once. It counts as back once it has been
// connected this long.
constexpr int kTrialMs = 2000;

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
    , control_(port, files)
    , retryDelayMs_(kFirstRetryMs)
{
    attemptTimer_.setSingleShot(true);
    trialTimer_.setSingleShot(true);
    trialTimer_.setInterval(kTrialMs);
    connect(&attemptTimer_, &QTimer::timeout, this, &PortKeeper::Attempt);
    connect(&trialTimer_, &QTimer::timeout, this, &PortKeeper::Confirm);
    connect(&port_, &CommPort::PortConnected, this, &PortKeeper::StartTrial);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PortKeeper::ScheduleSoonestAttempt);
}

void PortKeeper::SetReconnect(bool on)
{
    reconnect_ = on;
    if (!on)
        EndWaiting();
}

void PortKeeper::Start()
{
    if (waiting_ && !onTrial_) {
        if (const std::optional<CommError> failure = TryToOpen())
            throw *failure;
        return;
    }
    try {
        control_.Start();
    } catch (const CommError& error) {
        if (reconnect_ && CanMendItself(error.ErrorNumber())) {
            sinceAttempt_.start();
            BeginWaiting();
        }
        throw;
    }
}

void PortKeeper::Stop() noexcept
{
    EndWaiting();
    control_.Stop();
}

bool PortKeeper::OnPortLost(int number) noexcept
{
    control_.Stop(); // the port is closed already; the files go with it
    if (onTrial_) {
        onTrial_ = false;
        trialTimer_.stop();
        AfterFailedAttempt(number);
        return false;
    }
    if (reconnect_ && CanMendItself(number)) {
        // The loss counts as an attempt: the device is usually still going
        // away, so the first try comes a second later.
        sinceAttempt_.start();
        BeginWaiting();
    }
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
        return true;
    default:
        return false;
    }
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

void PortKeeper::BeginWaiting()
{
    if (waiting_)
        return;
    waiting_ = true;
    retryDelayMs_ = kFirstRetryMs;
    if (!IsNetworkSource())
        static_cast<void>(WatchForDevice());
    ScheduleSoonestAttempt();
    emit WaitingChanged(true);
}

void PortKeeper::EndWaiting()
{
    if (!waiting_)
        return;
    waiting_ = false;
    onTrial_ = false;
    attemptTimer_.stop();
    trialTimer_.stop();
    if (!watcher_.directories().isEmpty())
        watcher_.removePaths(watcher_.directories());
    retryDelayMs_ = kFirstRetryMs;
    emit WaitingChanged(false);
}

void PortKeeper::Attempt()
{
    if (waiting_ && !onTrial_)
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
    Opened();
    return std::nullopt;
}

// A device opens at once or not at all; a network source is on trial first.
void PortKeeper::Opened()
{
    if (!IsNetworkSource()) {
        Confirm();
        return;
    }
    onTrial_ = true;
    if (!port_.Connecting())
        StartTrial();
}

// A source that is still connecting is not back yet: a connection that fails
// late (no answer within the connect timeout) must not first close the box as
// if the receiver were back, and then open another.
void PortKeeper::StartTrial()
{
    if (onTrial_)
        trialTimer_.start();
}

void PortKeeper::Confirm()
{
    onTrial_ = false;
    EndWaiting();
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
    RetryLater();
}

void PortKeeper::ScheduleAttempt(int delayMs)
{
    if (!waiting_ || onTrial_)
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

void PortKeeper::RetryLater()
{
    ScheduleAttempt(retryDelayMs_);
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kRetryCapMs);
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

bool PortKeeper::IsNetworkSource() const
{
    const std::optional<PortAddress> address = PortAddress::Parse(port_.PortName().toStdString());
    return address && address->IsNetwork();
}
