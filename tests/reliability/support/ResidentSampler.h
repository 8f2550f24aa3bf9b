#pragma once

#include <atomic>
#include <sys/types.h>
#include <thread>

// Samples a process's resident memory in the background and keeps the peak.
class ResidentSampler {
public:
    // Starts sampling `pid` every 5 ms.
    explicit ResidentSampler(pid_t pid);
    ~ResidentSampler();
    ResidentSampler(const ResidentSampler&) = delete;
    ResidentSampler& operator=(const ResidentSampler&) = delete;

    // The highest VmRSS seen so far, in KiB.
    long PeakKiB() const { return peak_; }

private:
    pid_t pid_;
    std::atomic<long> peak_ {0};
    std::atomic<bool> running_ {true};
    std::thread thread_;
};
