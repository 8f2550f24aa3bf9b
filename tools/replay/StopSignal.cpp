/*
 * Blocks the three stop signals and reads them through a non-blocking signalfd, so a signal is
 * only recorded, never delivered as an interruption. Received drains every pending record and
 * latches the result.
 */
#include "tools/replay/StopSignal.h"

#include <cerrno>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

StopSignal::StopSignal()
{
    const sigset_t set = stopSignals();
    // Blocking must come before signalfd. Otherwise the default action would still end the
    // process.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "sigprocmask");
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "signalfd");
    ::signal(SIGPIPE, SIG_IGN);
}

StopSignal::~StopSignal()
{
    ::close(fd_);
}

int StopSignal::Fd() const
{
    return fd_;
}

bool StopSignal::Received()
{
    signalfd_siginfo info {};
    // Reads until no whole record is left, which on the non-blocking descriptor ends with EAGAIN.
    // received_ never goes back to false.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        received_ = true;
    return received_;
}
