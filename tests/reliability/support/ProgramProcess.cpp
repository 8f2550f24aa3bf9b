#include "ProgramProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The environment of the test, plus a headless platform. Under AddressSanitizer
// freed blocks wait in a quarantine (256 MiB by default) before reuse; that is
// memory the sanitizer holds, not the program, so a small quarantine keeps the
// program's own growth visible. The setting is ignored by a plain build.
std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> environment;
    std::string asan = "quarantine_size_mb=4";
    for (char** entry = environ; *entry; ++entry) {
        const std::string item(*entry);
        if (item.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        if (item.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = item.substr(13) + ":" + asan;
            continue;
        }
        environment.push_back(item);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("ASAN_OPTIONS=" + asan);
    return environment;
}

long StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return 0;
}

} // namespace

std::string ProgramProcess::Binary()
{
    const char* binary = std::getenv("MMHOOK_BINARY");
    return binary && *binary ? binary : "mmhook";
}

ProgramProcess::ProgramProcess(const std::string& port, const std::string& workingFolder,
                               const std::vector<std::string>& extra)
{
    char logPattern[] = "/tmp/mmhook-log-XXXXXX";
    const int logFd = ::mkstemp(logPattern);
    if (logFd < 0)
        throw std::runtime_error("cannot create the program's log");
    logPath_ = logPattern;

    std::vector<std::string> arguments {Binary(), "--port", port, "--go"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    // A fresh session: the program has no controlling terminal, as when started from a desktop.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int failed = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
}

ProgramProcess::~ProgramProcess()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Reap(true, 10000);
    }
    ::unlink(logPath_.c_str());
}

std::optional<int> ProgramProcess::Reap(bool wait, int guardMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!reaped_) {
        const pid_t done = ::waitpid(pid_, &rawStatus_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (!wait || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reaped_ && WIFEXITED(rawStatus_))
        return WEXITSTATUS(rawStatus_);
    return std::nullopt;
}

bool ProgramProcess::Running()
{
    Reap(false, 0);
    return !reaped_;
}

bool ProgramProcess::HasOpen(const std::string& device) const
{
    char* resolved = ::realpath(device.c_str(), nullptr);
    if (!resolved)
        return false;
    const std::string target = resolved;
    std::free(resolved);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string() == target)
            return true;
    }
    return false;
}

long ProgramProcess::ResidentKiBOf(pid_t pid)
{
    return StatusField(pid, "VmRSS");
}

double ProgramProcess::CpuSeconds() const
{
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which sits in parentheses and may hold spaces.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<int> ProgramProcess::EndWith(int signalNumber, int guardMs)
{
    if (Running())
        ::kill(pid_, signalNumber);
    return Reap(true, guardMs);
}

std::string ProgramProcess::Log() const
{
    std::ifstream log(logPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (reaped_ && WIFSIGNALED(rawStatus_))
        text += "\n[ended by signal " + std::to_string(WTERMSIG(rawStatus_)) + "]";
    return text;
}

ResidentSampler::ResidentSampler(pid_t pid)
    : pid_(pid)
    , thread_([this] {
        while (running_) {
            const long now = ProgramProcess::ResidentKiBOf(pid_);
            if (now > peak_)
                peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    })
{
}

ResidentSampler::~ResidentSampler()
{
    running_ = false;
    thread_.join();
}
