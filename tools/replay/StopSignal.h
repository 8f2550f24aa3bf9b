#pragma once

#include <csignal>

// Turns SIGINT, SIGTERM and SIGHUP into a readable descriptor, so the replay
// notices them wherever it waits and can still remove its link and close the
// port on the way out. SIGPIPE is ignored: a vanished reader is no reason to die.
class StopSignal {
public:
    // Blocks the stop signals for this process and starts watching for them; throws std::system_error.
    StopSignal();
    // Stops watching. The stop signals stay blocked, so one that arrives
    // during the clean-up after the replay cannot cut it short.
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // A descriptor that becomes readable when a stop signal arrives.
    int Fd() const;

    // Whether a stop signal has arrived; never blocks.
    bool Received();

private:
    int fd_ = -1;
    bool received_ = false;
};
