/*
 * Runs a program as a child for the tests and captures what it writes. posix_spawn starts it with
 * standard output and error redirected into pipes and its signal mask and handlers reset.
 * firstLine and wait both buffer standard output in outputSoFar_, so text read early is still part
 * of the final result. wait polls isRunning, drains both pipes while it waits, and kills the child
 * once `guard` runs out. The destructor kills and reaps any child not yet reaped.
 */
#include "ReplayProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The test process's environment, handed unchanged to the child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll treats a negative timeout as waiting forever.
int remainingMillis(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Spawn attributes that give the child no blocked signals and default
// actions, whatever the test process itself has blocked or ignored.
posix_spawnattr_t cleanSignalAttributes()
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    // With POSIX_SPAWN_SETSIGMASK the child starts with this empty mask, so no signal is blocked.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn would ignore the mask and default set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return attributes;
}

// The pointers borrow the strings' buffers, so `executable` and `args` must outlive the vector;
// the list ends with the null pointer exec requires.
std::vector<char*> argumentVector(const std::string& executable, const std::vector<std::string>& args)
{
    std::vector<char*> argv {const_cast<char*>(executable.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

ReplayProcess::ReplayProcess(const std::string& executable, const std::vector<std::string>& args)
{
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of the child; adddup2 gives the child copies on standard
    // output and error that do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes = cleanSignalAttributes();
    std::vector<char*> argv = argumentVector(executable, args);
    const int failed = ::posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
    if (failed)
        throw std::runtime_error("cannot start " + executable);
}

ReplayProcess::~ReplayProcess()
{
    // Killing and then waiting keeps a still-running child from outliving the test or being left
    // as a zombie.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0)
        ::close(stdout_);
    if (stderr_ >= 0)
        ::close(stderr_);
}

ReplayProcess ReplayProcess::replay(const std::vector<std::string>& args)
{
    return ReplayProcess(NMEA_REPLAY_EXECUTABLE, args);
}

ProgramResult ReplayProcess::runReplay(const std::vector<std::string>& args)
{
    return replay(args).wait();
}

std::string ReplayProcess::firstLine()
{
    // Reads until a newline is buffered. It returns empty if `guard` runs out or the pipe reaches
    // end of file first, and leaves any bytes past the line in outputSoFar_.
    const Clock::time_point deadline = Clock::now() + guard;
    while (outputSoFar_.find('\n') == std::string::npos) {
        pollfd fd {stdout_, POLLIN, 0};
        if (::poll(&fd, 1, remainingMillis(deadline)) <= 0)
            return {};
        char buffer[256];
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        outputSoFar_.append(buffer, static_cast<std::size_t>(n));
    }
    return outputSoFar_.substr(0, outputSoFar_.find('\n'));
}

void ReplayProcess::sendSignal(int signalNumber) const
{
    ::kill(pid_, signalNumber);
}

bool ReplayProcess::isRunning()
{
    if (reaped_)
        return false;
    // WNOHANG makes waitpid return 0 while the child runs; once it returns the pid, reaped_ stops
    // any further waitpid on that pid.
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    reaped_ = done == pid_;
    return !reaped_;
}

ProgramResult ReplayProcess::wait()
{
    ProgramResult result;
    const Clock::time_point deadline = Clock::now() + guard;
    // Each turn calls collectAvailable, which waits up to 5 ms in poll, so the loop does not spin.
    while (isRunning()) {
        if (Clock::now() >= deadline) {
            result.hung = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            break;
        }
        collectAvailable(); // a program blocked on a full pipe would never end
    }
    // exitCode stays -1 and signal stays 0 unless the status says otherwise; a killed hung child
    // reports SIGKILL.
    if (WIFEXITED(status_))
        result.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        result.signal = WTERMSIG(status_);
    // Output already read by firstLine or collectAvailable comes first, then whatever is still in
    // the pipe.
    result.output = outputSoFar_ + readRest(stdout_);
    result.errors = errorsSoFar_ + readRest(stderr_);
    return result;
}

void ReplayProcess::collectAvailable()
{
    // A 5 ms wait for either stream; nothing ready simply returns.
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (::poll(fds, 2, 5) <= 0)
        return;
    char buffer[65536];
    // At most one read per stream per call, so a busy stream cannot starve the other.
    for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN))
            continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0)
            (i == 0 ? outputSoFar_ : errorsSoFar_).append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads until end of file, a read error, or a full second with nothing to read.
std::string ReplayProcess::readRest(int fd) const
{
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready {fd, POLLIN, 0};
        if (::poll(&ready, 1, 1000) <= 0)
            return text;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}
