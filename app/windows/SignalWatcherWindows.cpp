#include "app/SignalWatcher.h"

#include <windows.h>

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <csignal>

namespace {

std::atomic<SignalWatcher*> g_watcher {nullptr};

// Windows calls this on a thread of its own. Ctrl+C and Ctrl+Break are passed
// on as SIGINT; closing the console, logging off and shutting down as SIGTERM,
// and for those the process ends as soon as this returns, so it waits for the
// program to end itself (the system allows about five seconds).
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    SignalWatcher* watcher = g_watcher.load();
    if (!watcher)
        return FALSE;
    const bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    const int number = ending ? SIGTERM : SIGINT;
    QMetaObject::invokeMethod(
        watcher, [watcher, number] { emit watcher->Received(number); }, Qt::QueuedConnection);
    if (ending)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

// Windows has no signal for a failed write: it fails, as it should.
void SignalWatcher::KeepFailedWritesFromEnding()
{
}

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    g_watcher = this;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

SignalWatcher::~SignalWatcher()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_watcher = nullptr;
}

void SignalWatcher::OnReadable()
{
}
