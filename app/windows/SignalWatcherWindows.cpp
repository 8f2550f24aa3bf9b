#include "app/SignalWatcher.h"

#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <csignal>
#include <utility>

namespace {

std::atomic<SignalWatcher*> g_watcher {nullptr};
HWND g_sessionWindow = nullptr;

// Windows calls this on a thread of its own. Ctrl+C and Ctrl+Break are passed
// on as SIGINT; closing the console, logging off and shutting down as SIGTERM,
// and for those the process ends as soon as this returns, so it waits for the
// program to end itself (the system allows about five seconds). A program
// that has loaded user32.dll, as every Qt program has, is not told here of
// logging off and shutting down: those come to its windows instead.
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

// Logging off and shutting down, as every top-level window is told of them.
// Windows may end the process as soon as this returns, so the program ends
// itself now, on the event thread this runs on, not on a queued signal. A
// session that is only asked about (WM_QUERYENDSESSION) may yet go on.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_ENDSESSION)
        return ::DefWindowProcW(window, message, wParam, lParam);
    if (SignalWatcher* watcher = g_watcher.load(); watcher && wParam)
        emit watcher->Received(SIGTERM);
    return 0;
}

// A hidden top-level window of its own, since a message-only window is not
// told that the session ends, and a run without a window has no other. With
// a window Qt hears it, and its quitting closes the window, which ends the
// run the same way.
HWND CreateSessionWindow()
{
    if (QCoreApplication::instance()->inherits("QGuiApplication"))
        return nullptr;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = OnSessionMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"mmhookSessionEnd";
    ::RegisterClassExW(&windowClass); // fails harmlessly when already registered
    return ::CreateWindowExW(0, windowClass.lpszClassName, L"mmhook", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                             nullptr);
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
    g_sessionWindow = CreateSessionWindow();
}

SignalWatcher::~SignalWatcher()
{
    if (g_sessionWindow)
        ::DestroyWindow(std::exchange(g_sessionWindow, nullptr));
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_watcher = nullptr;
}

void SignalWatcher::OnReadable()
{
}
