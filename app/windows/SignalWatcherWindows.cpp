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
std::atomic<HWND> g_sessionWindow {nullptr};
HANDLE g_sessionWindowMade = nullptr;
HANDLE g_sessionThread = nullptr;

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
// itself before it does: this waits for the event thread to have handled it.
// A session that is only asked about (WM_QUERYENDSESSION) may yet go on.
LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
        ::PostQuitMessage(0);
    if (message != WM_ENDSESSION)
        return ::DefWindowProcW(window, message, wParam, lParam);
    if (SignalWatcher* watcher = g_watcher.load(); watcher && wParam)
        QMetaObject::invokeMethod(
            watcher, [watcher] { emit watcher->Received(SIGTERM); }, Qt::BlockingQueuedConnection);
    return 0;
}

// A hidden top-level window, since a message-only window is not told that the
// session ends, and a run without a window has no other. It lives on a thread
// of its own, so the event loop of a run without a window stays as it is.
DWORD WINAPI RunSessionWindow(void*)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = OnSessionMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"mmhookSessionEnd";
    ::RegisterClassExW(&windowClass); // fails harmlessly when already registered
    g_sessionWindow = ::CreateWindowExW(0, windowClass.lpszClassName, L"mmhook", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        instance, nullptr);
    ::SetEvent(g_sessionWindowMade);
    MSG message;
    while (g_sessionWindow && ::GetMessageW(&message, nullptr, 0, 0) > 0)
        ::DispatchMessageW(&message);
    return 0;
}

// With a window Qt hears the session end, and its quitting closes the window,
// which ends the run the same way.
HANDLE StartSessionWindow()
{
    if (QCoreApplication::instance()->inherits("QGuiApplication"))
        return nullptr;
    g_sessionWindowMade = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE thread = ::CreateThread(nullptr, 0, RunSessionWindow, nullptr, 0, nullptr);
    if (thread)
        ::WaitForSingleObject(g_sessionWindowMade, INFINITE);
    ::CloseHandle(g_sessionWindowMade);
    return thread;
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
    g_sessionThread = StartSessionWindow();
}

SignalWatcher::~SignalWatcher()
{
    g_watcher = nullptr;
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    if (g_sessionThread) {
        // Closing destroys the window, which ends its thread's loop. The
        // wait is bounded: a session end being told waits for this thread.
        if (const HWND window = g_sessionWindow.load())
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        ::WaitForSingleObject(g_sessionThread, 5000);
        ::CloseHandle(std::exchange(g_sessionThread, nullptr));
    }
}

void SignalWatcher::OnReadable()
{
}
