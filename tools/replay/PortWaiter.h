#pragma once

#include <chrono>

class PseudoTerminal;
class StopSignal;

// The one place the replay sleeps: until a time comes, the port has room, or
// a stop signal arrives. Whatever a reader writes to the port meanwhile is
// thrown away, so a reader that echoes or sends commands never stalls the port.
class PortWaiter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Wake { Stop, Writable, Deadline };

    // Waits on `terminal`'s writing side and on `stop`.
    PortWaiter(PseudoTerminal& terminal, StopSignal& stop);

    // Waits until `deadline` (never, for Clock::time_point::max()), a stop
    // signal, or, when `wantWritable`, room in the port.
    Wake WaitUntil(Clock::time_point deadline, bool wantWritable);

private:
    PseudoTerminal& terminal_;
    StopSignal& stop_;
};
