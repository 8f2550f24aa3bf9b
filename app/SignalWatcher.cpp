/*
 * Forwards signals to the event thread through a global socket pair: the handler writes each
 * signal number as a byte to one end, and a notifier on the other end wakes OnReadable, which
 * emits Received for each byte read; the shared global is why only one watcher may exist.
 */
#include "app/SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler may only do async-signal-safe work: pass the number on.
void Forward(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void SignalWatcher::KeepFailedWritesFromEnding()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    // Non-blocking, so a full buffer drops a byte rather than stall the handler; on failure no
    // handler is installed and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
    struct sigaction action { };
    action.sa_handler = Forward;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kWatched)
        ::sigaction(number, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    for (const int number : kWatched)
        std::signal(number, SIG_DFL);
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::OnReadable()
{
    unsigned char byte = 0;
    // Reads until the non-blocking socket is empty, so several signals in one wakeup all come out.
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit Received(byte);
}
