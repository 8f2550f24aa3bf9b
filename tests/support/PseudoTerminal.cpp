/*
 * Opens a pseudo-terminal pair in raw mode and lets a test push bytes into the master end,
 * blocking or not, and close either end to act out a device going away. Both descriptors belong to
 * the object until closed, and each close sets its descriptor to -1, so a repeat close or the
 * destructor does nothing more.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw mode stops the line discipline from echoing or translating bytes, so the port sees
    // exactly what Write sends.
    termios settings {};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
}

PseudoTerminal::~PseudoTerminal()
{
    CloseMaster();
    CloseSlave();
}

void PseudoTerminal::Write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("write to pseudo-terminal failed");
        }
        // A short write only drops what went; the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::size_t PseudoTerminal::TryWrite(std::string_view bytes)
{
    pollfd ready {master_, POLLOUT, 0};
    // Gives up after 10 ms without room, returning 0; a failed write also returns 0.
    if (::poll(&ready, 1, 10) <= 0)
        return 0;
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    ::fcntl(master_, F_SETFL, flags);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void PseudoTerminal::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void PseudoTerminal::CloseSlave()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}
