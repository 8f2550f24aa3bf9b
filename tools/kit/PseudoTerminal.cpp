#include "tools/kit/PseudoTerminal.h"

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

[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void AddFlags(int fd, int flags)
{
    const int old = ::fcntl(fd, F_GETFL);
    if (old < 0 || ::fcntl(fd, F_SETFL, old | flags) < 0)
        ThrowErrno("fcntl");
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    struct termios raw { };
    ::cfmakeraw(&raw);
    if (::openpty(&writer_, &port_, nullptr, &raw, nullptr) != 0)
        ThrowErrno("openpty");
    try {
        ::fcntl(writer_, F_SETFD, FD_CLOEXEC);
        ::fcntl(port_, F_SETFD, FD_CLOEXEC);
        AddFlags(writer_, O_NONBLOCK);
        std::array<char, 256> name {};
        if (::ttyname_r(port_, name.data(), name.size()) != 0)
            ThrowErrno("ttyname_r");
        path_ = name.data();
        readWakeups_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (readWakeups_ < 0)
            ThrowErrno("epoll_create1");
        // Edge-triggered: every wake-up is one event, though the writing side
        // has had room all along.
        struct epoll_event wakeup { };
        wakeup.events = EPOLLOUT | EPOLLET;
        if (::epoll_ctl(readWakeups_, EPOLL_CTL_ADD, writer_, &wakeup) != 0)
            ThrowErrno("epoll_ctl");
    } catch (...) {
        CloseIfOpen(readWakeups_);
        CloseIfOpen(writer_);
        CloseIfOpen(port_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    CloseIfOpen(readWakeups_);
    CloseMaster();
    CloseSlave();
}

std::size_t PseudoTerminal::WriteSome(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    const ssize_t written = ::write(writer_, bytes.data(), bytes.size());
    if (written >= 0)
        return static_cast<std::size_t>(written);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    ThrowErrno("write to pseudo-terminal");
}

void PseudoTerminal::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        bytes.remove_prefix(WriteSome(bytes));
        pollfd room {writer_, POLLOUT, 0};
        if (!bytes.empty() && ::poll(&room, 1, -1) < 0 && errno != EINTR)
            ThrowErrno("poll");
    }
}

std::size_t PseudoTerminal::TryWrite(std::string_view bytes)
{
    pollfd room {writer_, POLLOUT, 0};
    if (::poll(&room, 1, 10) <= 0)
        return 0;
    return WriteSome(bytes);
}

bool PseudoTerminal::HasUnreadData() const
{
    // Polling the port side also waits for a move of bytes into the port that
    // the kernel has already scheduled, which asking for the byte count would
    // miss. What it can still miss is told at ReaderHasTakenEverything.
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
bool PseudoTerminal::ReaderHasTakenEverything()
{
    ReaderWokeTheWriter(); // reads before this look do not matter
    if (HasUnreadData()) // also waits for a move already under way
        return false;
    // Asking for the count takes a lock that a read holds from taking bytes
    // until after its wake-up of the writing side, so it waits for a read
    // under way to finish.
    int queued = 0;
    if (::ioctl(port_, TIOCINQ, &queued) != 0)
        ThrowErrno("ioctl TIOCINQ");
    if (queued > 0)
        return false;
    // No room for writing means the kernel's buffer is full of bytes not yet
    // moved; an edge-triggered epoll would not report wake-ups then either.
    struct pollfd writer {
        writer_, POLLOUT, 0
    };
    if (::poll(&writer, 1, 0) < 0)
        ThrowErrno("poll");
    if ((writer.revents & POLLOUT) == 0)
        return false;
    return !ReaderWokeTheWriter();
}

bool PseudoTerminal::ReaderWokeTheWriter()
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
            ThrowErrno("epoll_wait");
    }
}

void PseudoTerminal::DiscardUnreadData()
{
    ::tcflush(port_, TCIFLUSH);
}

void PseudoTerminal::DiscardReaderOutput()
{
    std::array<char, 4096> sink {};
    while (::read(writer_, sink.data(), sink.size()) > 0) { }
}

void PseudoTerminal::CloseMaster()
{
    CloseIfOpen(writer_);
}

void PseudoTerminal::CloseSlave()
{
    CloseIfOpen(port_);
}
