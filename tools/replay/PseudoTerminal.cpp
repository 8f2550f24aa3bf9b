#include "PseudoTerminal.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

}  // namespace

PseudoTerminal::PseudoTerminal()
{
    struct termios raw {};
    ::cfmakeraw(&raw);
    if (::openpty(&writer_, &port_, nullptr, &raw, nullptr) != 0)
        throwErrno("openpty");
    try {
        ::fcntl(writer_, F_SETFD, FD_CLOEXEC);
        ::fcntl(port_, F_SETFD, FD_CLOEXEC);
        addFlags(writer_, O_NONBLOCK);
        std::array<char, 256> name{};
        if (::ttyname_r(port_, name.data(), name.size()) != 0)
            throwErrno("ttyname_r");
        portPath_ = name.data();
    } catch (...) {
        ::close(writer_);
        ::close(port_);
        throw;
    }
}

PseudoTerminal::~PseudoTerminal()
{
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
    // Polling the port side also waits for bytes still in transit inside the
    // kernel, where asking for the byte count would miss them.
    struct pollfd port {port_, POLLIN, 0};
    return ::poll(&port, 1, 0) > 0 && (port.revents & POLLIN) != 0;
}

void PseudoTerminal::discardUnreadData()
{
    ::tcflush(port_, TCIFLUSH);
}

void PseudoTerminal::discardReaderOutput()
{
    std::array<char, 4096> sink{};
    while (::read(writer_, sink.data(), sink.size()) > 0) {
    }
}
