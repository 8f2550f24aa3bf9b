#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The real mmhook executable, started headless with "--go" on a port, in a
// working folder, with its output kept in a log for failure messages.
class ProgramProcess {
public:
    // The executable under test: $MMHOOK_BINARY, else "mmhook" on the PATH.
    static std::string Binary();

    // Starts `Binary() --port port --go` (plus `extra`) with `workingFolder` as
    // its working directory. Throws if it cannot be started.
    ProgramProcess(const std::string& port, const std::string& workingFolder,
                   const std::vector<std::string>& extra = {});

    // Kills the program if it still runs, and reaps it.
    ~ProgramProcess();

    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // True while the program has not ended.
    bool Running();

    // True if the program holds `device` open (through whatever link names it).
    bool HasOpen(const std::string& device) const;

    // The program's resident memory in KiB (VmRSS), 0 once it is gone.
    long ResidentKiB() const { return ResidentKiBOf(pid_); }

    // The resident memory of process `pid` in KiB, 0 if there is none.
    static long ResidentKiBOf(pid_t pid);

    // Processor time the program has used so far, user and system, in seconds.
    double CpuSeconds() const;

    // Sends `signalNumber` and waits (at most `guardMs`) for the end. The exit
    // status, or nothing if the program was killed by a signal or hung.
    std::optional<int> EndWith(int signalNumber, int guardMs);

    // What the program wrote to its standard output and error.
    std::string Log() const;

private:
    std::optional<int> Reap(bool wait, int guardMs);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
    std::string logPath_;
};

// Samples a process's resident memory in the background and keeps the peak.
class ResidentSampler {
public:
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
