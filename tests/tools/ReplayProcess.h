#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// How a finished program ended.
struct ProgramResult {
    int exitCode = -1; // the exit status, or -1 if it did not exit normally
    int signal = 0; // the signal that ended it, if one did
    bool hung = false; // still running when the guard ran out, so it was killed
    std::string output; // what it wrote to standard output
    std::string errors; // what it wrote to standard error
};

// A real program run as a child process, with its standard output and error
// captured. The guards only stop a hung test; nothing here measures time.
class ReplayProcess {
public:
    // How long any wait lasts at most before the test gives up on the program.
    static constexpr std::chrono::seconds guard {30};

    // Starts `executable` with `args` and a clean signal mask.
    ReplayProcess(const std::string& executable, const std::vector<std::string>& args);
    // Kills the program if it is still running.
    ~ReplayProcess();
    ReplayProcess(const ReplayProcess&) = delete;
    ReplayProcess& operator=(const ReplayProcess&) = delete;

    // Starts nmea-replay with `args`.
    static ReplayProcess replay(const std::vector<std::string>& args);

    // Runs nmea-replay with `args` to its end.
    static ProgramResult runReplay(const std::vector<std::string>& args);

    // The first line of standard output, without its line end; empty if none came.
    std::string firstLine();

    // Sends `signalNumber` to the program.
    void sendSignal(int signalNumber) const;

    // Whether the program is still running.
    bool isRunning();

    // Waits for the program to end (killing it after the guard) and collects its output.
    ProgramResult wait();

private:
    void collectAvailable();
    std::string readRest(int fd) const;

    pid_t pid_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string outputSoFar_;
    std::string errorsSoFar_;
    bool reaped_ = false;
    int status_ = 0;
};
