/*
 * Starts a program as a child process and tracks it until it is reaped. The constructor builds the
 * argument and environment strings and opens the output descriptors before fork, so the child, in
 * BecomeChild, only rearranges descriptors and calls exec. The parent learns from a close-on-exec
 * report pipe, read in AwaitExec, whether that exec succeeded. After that, Running, WaitForEnd,
 * Stop and Finish share pid_, reaped_ and status_. Captured output gathers in outputSoFar_ and
 * errorsSoFar_ through CollectAvailable and FirstLine, and Finish adds what is left in the pipes.
 */
#include "tools/kit/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMillis(Clock::time_point deadline)
{
    // Clamped at zero so that a deadline already past makes poll return at once; poll takes a
    // negative timeout as waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string NameOf(const std::string& entry)
{
    // An entry with no '=' makes find return npos, so the whole entry is taken as the name.
    return entry.substr(0, entry.find('='));
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& candidate : names) {
        if (candidate == name)
            return true;
    }
    return false;
}

// This process's environment with the request's changes.
std::vector<std::string> ChildEnvironment(const ChildProcess::Request& request)
{
    // Names to drop from the inherited environment are the unset ones plus every name the request
    // sets. The request's own entries are appended afterwards, so one that is also listed in unset
    // still reaches the child. Example: the parent has HOME=/root and TERM=xterm, environment is
    // {"HOME=/tmp"} and unset is {"TERM"}: the child gets HOME=/tmp and neither parent entry.
    std::vector<std::string> replaced = request.unset;
    for (const std::string& entry : request.environment)
        replaced.push_back(NameOf(entry));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!Contains(replaced, NameOf(*entry)))
            environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), request.environment.begin(), request.environment.end());
    return environment;
}

// The pointers point into the strings' buffers, so the strings must stay alive and unchanged until
// execve. The closing nullptr ends the list, as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptors the child's standard output and error start from.
struct Streams {
    int input = -1;
    int output = -1;
    int errors = -1;
    int readOutput = -1; // this side's ends of the capture pipes
    int readErrors = -1;
};

void CloseAll(const Streams& streams)
{
    for (int fd : {streams.input, streams.output, streams.errors, streams.readOutput, streams.readErrors}) {
        if (fd >= 0)
            ::close(fd);
    }
}

Streams OpenStreams(const ChildProcess::Request& request)
{
    Streams streams;
    // Standard input is /dev/null in every output mode.
    streams.input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (request.output == ChildProcess::Output::kCapture) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the pipes for a child's output");
        streams.readOutput = out[0];
        streams.output = out[1];
        streams.readErrors = err[0];
        streams.errors = err[1];
    } else {
        const bool toLog = request.output == ChildProcess::Output::kLogFile;
        // kDiscard opens /dev/null the same way a log file is opened.
        streams.output
            = ::open(toLog ? request.logPath.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Standard error shares the output's open file description, so both streams append through
        // one offset into the same file.
        streams.errors = ::dup(streams.output);
    }
    if (streams.input < 0 || streams.output < 0 || streams.errors < 0) {
        CloseAll(streams);
        throw std::runtime_error("cannot open the output of a child: " + request.logPath);
    }
    return streams;
}

// In the child, between fork and exec: only async-signal-safe calls.
// `report` is the writing end of a close-on-exec pipe: a successful exec
// closes it, a failure writes errno into it first.
// Changes the user first: a change of user clears the parent-death signal.
[[noreturn]] void BecomeChild(const ChildProcess::Request& request, const Streams& streams, int report, pid_t parent,
                              const char* executable, char* const argv[], char* const envp[])
{
    // setgroups and setgid come first, while the process still has the privilege for them; once
    // setuid drops root they would fail.
    if (request.user
        && (::setgroups(0, nullptr) != 0 || ::setgid(*request.user) != 0 || ::setuid(*request.user) != 0)) {
        // errno is saved before write can change it; the parent reads this value in AwaitExec.
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
        ::_exit(127);
    }
    if (request.dieWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl ran, the child has already been reparented and the
        // death signal would never come, so the child leaves at once.
        if (::getppid() != parent)
            ::_exit(127);
    }
    if (request.newSession)
        ::setsid();
    else
        ::setpgid(0, 0);
    // An ignored signal stays ignored across exec and the signal mask is inherited, so both are
    // reset here. A parent that ignores SIGPIPE, for example, would otherwise pass that on.
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD})
        ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(streams.input, STDIN_FILENO);
    ::dup2(request.stdoutFd >= 0 ? request.stdoutFd : streams.output, STDOUT_FILENO);
    ::dup2(request.stderrFd >= 0 ? request.stderrFd : streams.errors, STDERR_FILENO);
    // The report pipe is moved to descriptor 3 so that close_range spares it. dup2 does not carry
    // close-on-exec over, so the fcntl sets it again and a successful exec closes the pipe.
    if (report != 3) {
        ::dup2(report, 3);
        report = 3;
    }
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
    ::close_range(4, ~0U, 0);
    // execve returns only on failure, and a failed chdir skips it, so either way the errno of the
    // failing call is reported.
    if (request.workingFolder.empty() || ::chdir(request.workingFolder.c_str()) == 0)
        ::execve(executable, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::string ChildProcess::FindExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // An empty PATH element means the current folder, and the loop runs once past a trailing colon
    // to see it. For "/usr/bin::" the folders tried are /usr/bin, then ".", then "." again.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info { };
        // stat and S_ISREG leave out folders and other entries that carry an execute bit; access
        // checks that this process may run the file.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

ChildProcess::ChildProcess(const Request& request)
{
    if (request.argv.empty())
        throw std::runtime_error("no program to start");
    // Everything the child uses is built before fork, so the child itself builds no strings
    // between fork and exec.
    const std::string executable = FindExecutable(request.argv.front());
    if (executable.empty())
        throw std::runtime_error("cannot find " + request.argv.front());
    // Copied because Pointers needs writable buffers, while request stays const.
    std::vector<std::string> arguments = request.argv;
    std::vector<std::string> environment = ChildEnvironment(request);
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(environment);
    const Streams streams = OpenStreams(request);
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        CloseAll(streams);
        throw std::runtime_error("cannot make the pipe that reports a child's start");
    }
    // Taken before fork for the child's getppid check.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0)
        BecomeChild(request, streams, report[1], parent, executable.c_str(), argv.data(), envp.data());
    // Saved before the close calls below can overwrite errno.
    const int forkError = errno;
    stdout_ = streams.readOutput;
    stderr_ = streams.readErrors;
    // The parent closes the child's ends. Closing the report pipe's write end lets the read in
    // AwaitExec see end of file when exec closes the child's copy. Closing the capture pipes'
    // write ends lets reads see end of file once the child closes its own.
    CloseAll({streams.input, streams.output, streams.errors, report[1], -1});
    if (pid_ < 0) {
        ::close(report[0]);
        throw std::runtime_error("cannot start " + executable + ": " + std::strerror(forkError));
    }
    AwaitExec(report[0], executable);
}

void ChildProcess::AwaitExec(int report, const std::string& executable)
{
    // Returns once the child runs the program: until then it still holds
    // copies of this process's descriptors, which a caller must not see as
    // the program's own.
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(report, &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(report);
    // A read of zero bytes means exec closed the pipe and the program runs; a full int is the
    // errno of the step that failed. A read that fails for another reason is also taken as
    // success.
    if (got <= 0)
        return;
    // The constructor throws after this, so no destructor will run. The child, which has already
    // exited, is therefore reaped here rather than left as a zombie.
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) { }
    reaped_ = true;
    throw std::runtime_error("cannot run " + executable + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess()
{
    // A child that was never reaped is killed and then waited for without limit, so the object
    // leaves neither a zombie nor a running child behind.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) { }
    }
    if (stdout_ >= 0)
        ::close(stdout_);
    if (stderr_ >= 0)
        ::close(stderr_);
}

bool ChildProcess::Running()
{
    if (reaped_)
        return false;
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    // waitpid with WNOHANG gives 0 while the child runs. ECHILD is also taken as ended, with
    // status_ then left unchanged; any other error counts as still running.
    reaped_ = done == pid_ || (done < 0 && errno == ECHILD);
    return !reaped_;
}

void ChildProcess::Signal(int signalNumber)
{
    // Once the child is reaped its process id may belong to another process, so nothing is sent.
    if (!reaped_)
        ::kill(pid_, signalNumber);
}

bool ChildProcess::WaitForEnd(std::chrono::milliseconds guard)
{
    const Clock::time_point deadline = Clock::now() + guard;
    // The deadline is checked only after Running, so a child that has already ended gives true
    // even with a zero guard.
    while (Running()) {
        if (Clock::now() >= deadline)
            return false;
        // A child blocked on a full pipe would never end, so the pipes are
        // read while waiting; without them this is a short sleep.
        CollectAvailable(5);
    }
    return true;
}

int ChildProcess::Stop(std::chrono::milliseconds grace, bool* killed)
{
    if (killed)
        *killed = false;
    Signal(SIGTERM);
    if (WaitForEnd(grace))
        return status_;
    Signal(SIGKILL);
    if (killed)
        *killed = true;
    // The wait after SIGKILL is bounded at 30 seconds, so a child stuck in the kernel cannot hold
    // the caller forever.
    WaitForEnd(std::chrono::seconds(30));
    return status_;
}

ChildProcess::Ending ChildProcess::Finish(std::chrono::milliseconds guard)
{
    Ending ending;
    if (!WaitForEnd(guard)) {
        ending.hung = true;
        Signal(SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) { }
        reaped_ = true;
    }
    if (WIFEXITED(status_))
        ending.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        ending.signal = WTERMSIG(status_);
    // Bytes already collected while waiting come first, then whatever the pipe still holds.
    ending.output = outputSoFar_ + ReadRest(stdout_);
    ending.errors = errorsSoFar_ + ReadRest(stderr_);
    return ending;
}

std::string ChildProcess::FirstLine(std::chrono::milliseconds guard)
{
    const Clock::time_point deadline = Clock::now() + guard;
    // Only standard output is read, straight into outputSoFar_, so these bytes still appear in
    // OutputSoFar() and Finish(). Example: with "ready 42\nmore" collected, the result is "ready
    // 42"; a '\r' before the '\n' would stay in it.
    while (stdout_ >= 0 && outputSoFar_.find('\n') == std::string::npos) {
        pollfd ready {stdout_, POLLIN, 0};
        if (::poll(&ready, 1, RemainingMillis(deadline)) <= 0)
            return {};
        char buffer[256];
        const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
        if (got <= 0)
            return {};
        outputSoFar_.append(buffer, static_cast<std::size_t>(got));
    }
    return outputSoFar_.substr(0, outputSoFar_.find('\n'));
}

const std::string& ChildProcess::OutputSoFar()
{
    // A zero wait means one poll and at most one read per pipe, so more may still be waiting
    // afterwards.
    CollectAvailable(0);
    return outputSoFar_;
}

std::optional<int> ChildProcess::ExitCode() const
{
    // Nothing until the child is reaped, and nothing when a signal ended it.
    if (reaped_ && WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return std::nullopt;
}

std::string ChildProcess::Describe(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

void ChildProcess::CollectAvailable(int waitMs)
{
    // Without capture there is nothing to read; sleeping keeps WaitForEnd from spinning.
    if (stdout_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return;
    }
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (::poll(fds, 2, waitMs) <= 0)
        return;
    char buffer[65536];
    bool gotAny = false;
    for (int i = 0; i < 2; ++i) {
        // A pipe whose writers are all gone reports POLLHUP without POLLIN once it is empty, and
        // is skipped.
        if (!(fds[i].revents & POLLIN))
            continue;
        // One read of up to 64 KiB per ready pipe per call; the rest waits for the next call.
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0)
            (i == 0 ? outputSoFar_ : errorsSoFar_).append(buffer, static_cast<std::size_t>(got));
        gotAny = gotAny || got > 0;
    }
    // Pipes closed by a child still running report at once, every time: do
    // not spin on them.
    if (!gotAny && waitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string ChildProcess::ReadRest(int fd) const
{
    std::string text;
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        pollfd ready {fd, POLLIN, 0};
        // Reading stops at end of file or after a second with nothing to read. A descendant that
        // keeps the pipe open but stays quiet therefore cannot hold Finish forever.
        if (::poll(&ready, 1, 1000) <= 0)
            return text;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}
