#include "PseudoTerminal.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void addFlags(int fd, int flags)
{
    const int old = ::fcntl(fd, F_GETFL);
    if (old < 0 || ::fcntl(fd, F_SETFL, old | flags) < 0)
        throwErrno("fcntl");
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    struct termios raw { };
    ::cfmakeraw(&raw);
    if (::openpty(&writer_, &port_, nullptr, &raw, nullptr) != 0)
        throwErrno("openpty");
    try {
        ::fcntl(writer_, F_SETFD, FD_CLOEXEC);
        ::fcntl(port_, F_SETFD, FD_CLOEXEC);
        addFlags(writer_, O_NONBLOCK);
        std::array<char, 256> name {};
        if (::ttyname_r(port_, name.data(), name.size()) != 0)
            throwErrno("ttyname_r");
        portPath_ = name.data();
        readWakeups_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (readWakeups_ < 0)
            throwErrno("epoll_create1");
        // Edge-triggered: every wake-up is one event, though the writing side
        // has had room all along.
        struct epoll_event wakeup { };
        wakeup.events = EPOLLOUT | EPOLLET;
        if (::epoll_ctl(readWakeups_, EPOLL_CTL_ADD, writer_, &wakeup) != 0)
            throwErrno("epoll_ctl");
    } catch (...) {
        if (readWakeups_ >= 0)
            ::close(readWakeups_);
        ::close(writer_);
        ::close(port_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    ::close(readWakeups_);
    ::close(writer_);
    ::close(port_);
}

const std::string& PseudoTerminal::portPath() const
{
    return portPath_;
}

int PseudoTerminal::writerFd() const
{
    return writer_;
}

std::size_t PseudoTerminal::writeSome(std::string_view data)
{
    if (data.empty())
        return 0;
    const ssize_t n = ::write(writer_, data.data(), data.size());
    if (n >= 0)
        return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    throwErrno("write to pseudo-terminal");
}

bool PseudoTerminal::hasUnreadData() const
{
    // Polling the port side also waits for a move of bytes into the port that
    // the kernel has already scheduled, which asking for the byte count would
    // miss. What it can still miss is told at readerHasTakenEverything.
    struct pollfd port {
        port_, POLLIN, 0
    };
    return ::poll(&port, 1, 0) > 0 && (port.revents & POLLIN) != 0;
}

// Between the writing side and the port, the kernel keeps written bytes in a
// buffer of up to 64 KiB and moves them, in the background, into the port's
// input queue of 4 KiB, from which a reader reads. When that queue is full
// the moving stops; a read that takes bytes from the queue schedules it
// again, just before that read ends. So while a reader reads, the port can
// look empty though bytes still wait in front of it: during the read that
// has just emptied the queue, or when a poll of the port had bytes moved in
// and the reader emptied the queue again before the poll looked (the poll
// waits for one move only). Closing the pair then, as exiting does, throws
// those bytes away: the tail of a long log went missing that way.
//
// Such reads are what the check below watches for. A pseudo-terminal's read
// that leaves the queue (nearly) empty wakes the writing side, before it
// ends, and each wake-up is an event in the edge-triggered epoll set. The
// port counts as taken only when nothing waits in it and no read woke the
// writing side while it was being looked at.
bool PseudoTerminal::readerHasTakenEverything()
{
    readerWokeTheWriter(); // reads before this look do not matter
    if (hasUnreadData()) // also waits for a move already under way
        return false;
    // Asking for the count takes a lock that a read holds from taking bytes
    // until after its wake-up of the writing side, so it waits for a read
    // under way to finish.
    int queued = 0;
    if (::ioctl(port_, TIOCINQ, &queued) != 0)
        throwErrno("ioctl TIOCINQ");
    if (queued > 0)
        return false;
    // No room for writing means the kernel's buffer is full of bytes not yet
    // moved; an edge-triggered epoll would not report wake-ups then either.
    struct pollfd writer {
        writer_, POLLOUT, 0
    };
    if (::poll(&writer, 1, 0) < 0)
        throwErrno("poll");
    if ((writer.revents & POLLOUT) == 0)
        return false;
    return !readerWokeTheWriter();
}

bool PseudoTerminal::readerWokeTheWriter()
{
    struct epoll_event events[4];
    bool woken = false;
    for (;;) {
        const int count = ::epoll_wait(readWakeups_, events, 4, 0);
        if (count > 0) {
            woken = true;
            continue;
        }
        if (count == 0)
            return woken;
        if (errno != EINTR)
            throwErrno("epoll_wait");
    }
}

void PseudoTerminal::discardUnreadData()
{
    ::tcflush(port_, TCIFLUSH);
}

void PseudoTerminal::discardReaderOutput()
{
    std::array<char, 4096> sink {};
    while (::read(writer_, sink.data(), sink.size()) > 0) { }
}
