#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run as a child process, for the tests, the tools and the bench:
// its argument list, environment, working folder and where its output goes
// are chosen up front; it is killed and reaped when the object goes. Every
// wait takes a guard that only stops a hung caller; nothing here measures time.
class ChildProcess {
public:
    // Where the child's standard output and error go.
    enum class Output {
        kCapture, // to pipes read here: OutputSoFar(), FirstLine(), Finish()
        kLogFile, // both appended to Request::logPath
        kDiscard, // to /dev/null
    };

    // What to start and how.
    struct Request {
        std::vector<std::string> argv; // argv[0] without a "/" is looked up on PATH
        std::vector<std::string> environment; // "NAME=value", replacing the parent's NAME
        std::vector<std::string> unset; // names left out of the child's environment
        std::string workingFolder; // empty: this process's
        Output output = Output::kCapture;
        std::string logPath; // for kLogFile
        int stdoutFd = -1; // when set, standard output goes to this descriptor instead
        int stderrFd = -1; // when set, standard error goes to this descriptor instead
        // A session of its own has no controlling terminal, as when started
        // from a desktop; otherwise the child gets a process group of its own,
        // so that a terminal's ^C reaches only this process, which cleans up.
        bool newSession = false;
        // Killed (SIGKILL) when the thread that started it ends, the whole
        // process included, however it ends: no child outlives a crashed test.
        bool dieWithParent = true;
        // The user the child runs as, with the group of the same number and
        // no others; this process's own when unset. Changing it needs root.
        std::optional<uid_t> user;

        // A request to run `argv`, every other setting as above.
        static Request Of(std::vector<std::string> argv)
        {
            Request request;
            request.argv = std::move(argv);
            return request;
        }
    };

    // How a finished child ended and what it wrote.
    struct Ending {
        int exitCode = -1; // the exit status, or -1 if it did not exit normally
        int signal = 0; // the signal that ended it, if one did
        bool hung = false; // still running when the guard ran out, so it was killed
        std::string output; // standard output, when captured
        std::string errors; // standard error, when captured
    };

    // Starts the child with standard input from /dev/null, default signal
    // actions and nothing blocked, and returns once it runs the program;
    // throws std::runtime_error if it cannot be started or the program run.
    explicit ChildProcess(const Request& request);
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id.
    pid_t Pid() const { return pid_; }

    // True while the child has not ended (reaps it once it has).
    bool Running();

    // Sends `signalNumber` to the child, unless it has been reaped.
    void Signal(int signalNumber);

    // Waits at most `guard` for the end, reading captured output meanwhile; true if it ended.
    bool WaitForEnd(std::chrono::milliseconds guard);

    // SIGTERM, then SIGKILL after `grace`; returns the wait status. `killed`
    // tells whether SIGKILL was needed.
    int Stop(std::chrono::milliseconds grace, bool* killed = nullptr);

    // Waits at most `guard` for the end, kills the child if it is still
    // running then, and returns how it ended with all it wrote.
    Ending Finish(std::chrono::milliseconds guard);

    // The first line of captured standard output, without its line end; empty
    // if none came within `guard`.
    std::string FirstLine(std::chrono::milliseconds guard);

    // The captured standard output read so far (reads what is waiting now).
    const std::string& OutputSoFar();

    // True once the child has been seen to end (by Running() or a wait).
    bool Ended() const { return reaped_; }

    // The raw wait status once reaped.
    int Status() const { return status_; }

    // The exit status, or nothing while running or when a signal ended it.
    std::optional<int> ExitCode() const;

    // "exit 3" or "signal Killed", for messages.
    static std::string Describe(int status);

    // The absolute path `name` runs as: itself if it holds a "/", else the
    // first executable of that name on PATH; empty if there is none.
    static std::string FindExecutable(const std::string& name);

private:
    void AwaitExec(int report, const std::string& executable);
    void CollectAvailable(int waitMs);
    std::string ReadRest(int fd) const;

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string outputSoFar_;
    std::string errorsSoFar_;
};
