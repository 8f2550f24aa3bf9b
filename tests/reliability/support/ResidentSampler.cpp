#include "tests/reliability/support/ResidentSampler.h"

#include "tools/kit/ProcessProbe.h"

#include <chrono>

// A background thread reads the process's resident size every 5 ms until destruction and keeps the
// largest value in an atomic, so PeakKiB can be read at any time.
ResidentSampler::ResidentSampler(pid_t pid)
    : pid_(pid)
    , thread_([this] {
        while (running_) {
            const long now = ProcessProbe::ResidentKiB(pid_);
            if (now > peak_)
                peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    })
{
}

ResidentSampler::~ResidentSampler()
{
    // Clearing the flag before the join lets the loop end after at most one more sample and sleep.
    running_ = false;
    thread_.join();
}
