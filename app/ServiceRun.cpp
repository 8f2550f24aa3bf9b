#include "app/ServiceRun.h"

#include "Version.h"
#include "app/ProgramEnd.h"
#include "app/Settings.h"
#include "app/SignalWatcher.h"
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortName.h"

#include <iostream>

#include <QCoreApplication>

ServiceRun::ServiceRun(const StartupOptions& options, Settings& settings, QObject* parent)
    : QObject(parent)
    , hook_(PortName::FromBytes(options.port), LineSpeed::kNmeaBaud, options.folder)
    , events_(std::cerr)
    , huntLog_(hook_.Port(), settings, events_)
    , settingsAccount_(settings.Account(options))
    , reconnect_(options.reconnect)
{
    hook_.Port().SetLineSpeed(options.baud);
    hook_.Port().SetLikelyBaud(settings.FoundBaud());
    hook_.SetAcceptAnyTalker(options.anyTalker);
    hook_.SetReconnect(options.reconnect);
    hook_.SetStaleSeconds(options.staleSeconds);
    connect(&hook_, &FileHook::StateChanged, this, &ServiceRun::OnStateChanged);
    connect(&hook_, &FileHook::Problem, this, &ServiceRun::OnProblem);
}

// The process ends once the run, and all it held, is gone.
void ServiceRun::Exec(int argc, char* argv[], const StartupOptions& options, Settings& settings)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mmhook"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kMmhookVersion));
    ProgramEnd::Now(Serve(options, settings));
}

// The signal watcher comes first, so that a signal during the first open
// still ends the run cleanly once the event loop reads it.
int ServiceRun::Serve(const StartupOptions& options, Settings& settings)
{
    SignalWatcher signalWatcher;
    ServiceRun run(options, settings);
    connect(&signalWatcher, &SignalWatcher::Received, &run, [&run] {
        run.Stop();
        QCoreApplication::exit(kStopped);
    });
    connect(&run, &ServiceRun::Finished, QCoreApplication::instance(), &QCoreApplication::exit);
    if (const std::optional<int> status = run.Start())
        return *status;
    return QCoreApplication::exec();
}

// Without a window nobody sees what the settings file chose (reconnect, a
// speed, a folder): the log says it before anything else.
std::optional<int> ServiceRun::Start()
{
    events_.Write(0, hook_.Port().PortName(), QString::fromStdString(settingsAccount_));
    hook_.Go();
    if (hook_.State() == PortKeeper::State::Closed)
        return GiveUp();
    running_ = true;
    return std::nullopt;
}

void ServiceRun::Stop()
{
    running_ = false;
    hook_.Stop();
}

int ServiceRun::StatusFor(int number)
{
    return number == CommError::FolderUnusable || number == CommError::FolderTaken ? kBadFolder : kPortUnavailable;
}

// A port that closes by itself (lost without --reconnect, or refused while
// waiting) is final. The error that closed it is announced after the state
// changes, so the status is chosen once that is done.
void ServiceRun::OnStateChanged(PortKeeper::State state)
{
    if (running_ && state == PortKeeper::State::Closed)
        QMetaObject::invokeMethod(this, &ServiceRun::FinishIfClosed, Qt::QueuedConnection);
}

void ServiceRun::OnProblem(int number)
{
    lastProblem_ = number;
}

void ServiceRun::FinishIfClosed()
{
    if (!running_ || hook_.State() != PortKeeper::State::Closed)
        return;
    running_ = false;
    emit Finished(GiveUp());
}

// A journal that ends on an error looks like one still running or restarted:
// the last line says that the run is over, with what status, and why nothing
// waits for the port.
int ServiceRun::GiveUp()
{
    const int status = StatusFor(lastProblem_);
    events_.Write(0, hook_.Port().PortName(), GivingUpText(status));
    return status;
}

QString ServiceRun::GivingUpText(int status) const
{
    const QString ending = QStringLiteral("giving up, exit status %1: ").arg(status);
    if (status == kBadFolder)
        return ending + QStringLiteral("the hand-off folder cannot be used (error %1)").arg(lastProblem_);
    if (lastProblem_ == 0)
        return ending + QStringLiteral("the port closed");
    if (!PortKeeper::CanMendItself(lastProblem_))
        return ending + QStringLiteral("error %1 left the port closed, and waiting does not mend it").arg(lastProblem_);
    if (!reconnect_)
        return ending
            + QStringLiteral("error %1 left the port closed, and nothing waits for it (--reconnect would)")
                  .arg(lastProblem_);
    return ending + QStringLiteral("error %1 left the port closed").arg(lastProblem_);
}
