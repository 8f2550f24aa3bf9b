/*
 * Sleeps in ppoll on the stop descriptor and the pseudo-terminal's writing side, rechecking stop
 * and deadline at the top of every round. Timeouts, interruptions and reader input all loop back
 * to those checks, so only a stop, a passed deadline or room to write ends the wait.
 */
#include "tools/replay/PortWaiter.h"

#include "tools/kit/PseudoTerminal.h"
#include "tools/replay/StopSignal.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <system_error>

namespace {

// Remaining time clamped at zero, split for ppoll; 1.25 s becomes {1, 250000000}.
timespec timeUntil(PortWaiter::Clock::time_point deadline)
{
    const auto remaining = std::max(deadline - PortWaiter::Clock::now(), PortWaiter::Clock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining - seconds);
    return timespec {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

} // namespace

PortWaiter::PortWaiter(PseudoTerminal& terminal, StopSignal& stop)
    : terminal_(terminal)
    , stop_(stop)
{
}

PortWaiter::Wake PortWaiter::WaitUntil(Clock::time_point deadline, bool wantWritable)
{
    const bool forever = deadline == Clock::time_point::max();
    for (;;) {
        if (stop_.Received())
            return Wake::Stop;
        if (!forever && Clock::now() >= deadline)
            return Wake::Deadline;
        const short portEvents = static_cast<short>(POLLIN | (wantWritable ? POLLOUT : 0));
        pollfd fds[2] = {{stop_.Fd(), POLLIN, 0}, {terminal_.WriterFd(), portEvents, 0}};
        const timespec left = forever ? timespec {} : timeUntil(deadline);
        // A null timeout means no limit; a timeout or EINTR falls through to the checks above.
        const int ready = ::ppoll(fds, 2, forever ? nullptr : &left, nullptr);
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "ppoll");
        if (ready <= 0)
            continue;
        // An error or hangup on the writing side cannot be waited out, so it ends the replay.
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
            throw std::system_error(EIO, std::generic_category(), "pseudo-terminal");
        // Draining reader input matters even when writability is not wanted: left unread, it would
        // wake ppoll again at once.
        if (fds[1].revents & POLLIN)
            terminal_.DiscardReaderOutput();
        if (fds[1].revents & POLLOUT)
            return Wake::Writable;
    }
}
