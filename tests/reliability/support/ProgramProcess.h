#pragma once

#include "tools/kit/ChildProcess.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The real mmhook executable, started headless with "--go" on a port, in a
// working folder, with its output kept in a log for failure messages.
class ProgramProcess {
public:
    // Starts the program under test as `--port port --go` (plus `extra`) with `workingFolder` as
    // its working directory. Throws if it cannot be started.
    ProgramProcess(const std::string& port, const std::string& workingFolder,
                   const std::vector<std::string>& extra = {});

    // How the program is run, besides its arguments.
    struct Launch {
        // The executable; empty: ProgramUnderTest::Path().
        std::string program;
        // Put before the program on its command line, to run it through
        // another (in a namespace of its own, say); empty: run directly.
        std::vector<std::string> wrapper;
        // The user it runs as (see ChildProcess::Request::user).
        std::optional<uid_t> user;
        // Where its standard error goes; -1: to the log, with its output.
        int errorFd = -1;
    };

    // Starts the program as above, run as `launch` says.
    ProgramProcess(const std::string& port, const std::string& workingFolder, const std::vector<std::string>& extra,
                   const Launch& launch);

    // Kills the program if it still runs, and reaps it.
    ~ProgramProcess();

    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // True while the program has not ended.
    bool Running() { return child_.Running(); }

    // True if the program holds `device` open (through whatever link names it).
    bool HasOpen(const std::string& device) const;

    // The program's resident memory in KiB (VmRSS), 0 once it is gone.
    long ResidentKiB() const;

    // Processor time the program has used so far, user and system, in seconds.
    double CpuSeconds() const;

    // Sends `signalNumber` (SIGSTOP, SIGCONT...) and returns at once.
    void Signal(int signalNumber);

    // Waits at most `guardMs` for the end; true if the program ended.
    bool WaitForEnd(int guardMs);

    // The exit status once the program has exited; nothing while it runs or
    // when a signal ended it.
    std::optional<int> ExitCode() const;

    // How it ended, "exit 3" or "signal Segmentation fault", once it has.
    std::string HowEnded() const;

    // Sends `signalNumber` and waits (at most `guardMs`) for the end. The exit
    // status, or nothing if the program was killed by a signal or hung.
    std::optional<int> EndWith(int signalNumber, int guardMs);

    // What the program wrote to its standard output and error.
    std::string Log() const;

private:
    static std::string NewLogPath();

    std::string logPath_;
    ChildProcess child_;
    pid_t pid_;
};
