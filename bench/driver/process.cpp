/*
 * Launches and supervises the benchmark's child processes and reads their resource use from /proc.
 * spawn forks and execs with a merged environment, redirected standard streams and an optional
 * switch to another user, and records the pid in a fixed table. The handler and atexit hook that
 * install_cleanup sets up walk that table to SIGKILL any child still listed, while reap, wait_exit
 * and stop_process clear a pid once waitpid reports it gone. sample_process and has_open read
 * per-process and per-thread files under /proc, yielding zeros or false when those cannot be read.
 */
#include "bench/driver/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

double now_s()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleep_s(double seconds)
{
    if (seconds <= 0)
        return;
    timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // nanosleep writes the time still left into ts, so an interrupted sleep resumes for only the
    // remainder; any other error ends the wait early.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

namespace {

// Children to kill if the driver is interrupted; plain array so that the
// signal handler can walk it.
constexpr int kMaxChildren = 64;
// A slot holding 0 is free; atomics let the signal handler read slots while the main code fills
// and clears them.
std::atomic<pid_t> g_children[kMaxChildren];

void remember_child(pid_t pid)
{
    for (auto& slot : g_children) {
        pid_t expected = 0;
        // Claims the first free slot; with all 64 taken the pid goes unrecorded and is not killed
        // on interrupt or exit.
        if (slot.compare_exchange_strong(expected, pid))
            return;
    }
}

void kill_all_children()
{
    for (auto& slot : g_children) {
        pid_t pid = slot.load();
        if (pid > 0)
            kill(pid, SIGKILL);
    }
}

void on_fatal_signal(int sig)
{
    kill_all_children();
    static const char msg[] = "\nmmhook-bench: interrupted; children killed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    // 128 plus the signal number is the shell's convention for death by signal, so an interrupt by
    // SIGINT exits with 130.
    _exit(128 + sig);
}

} // namespace

void install_cleanup()
{
    struct sigaction sa { };
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A contender that closes its end of a pipe must not take the driver down.
    signal(SIGPIPE, SIG_IGN);
    // Also runs at normal exit, so children still listed do not outlive the driver.
    std::atexit(kill_all_children);
}

void forget_child(pid_t pid)
{
    for (auto& slot : g_children) {
        pid_t expected = pid;
        // Only a slot holding exactly this pid is cleared.
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

pid_t spawn(const SpawnRequest& req)
{
    if (req.argv.empty())
        throw BenchError("spawn: empty command");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool overridden = false;
        for (const auto& add : req.env_add) {
            auto eq = add.find('=');
            // Entries match when they share the prefix up to and including '=', so adding LANG=C
            // replaces an inherited LANG=... but keeps LANGUAGE=...; the added entries are
            // appended after the inherited ones.
            if (entry.compare(0, eq + 1, add, 0, eq + 1) == 0)
                overridden = true;
        }
        if (!overridden)
            env_strings.push_back(entry);
    }
    for (const auto& add : req.env_add)
        env_strings.push_back(add);
    // The pointer arrays are built before fork so the child needs no allocation; they point into
    // req and env_strings, which stay alive through execve.
    std::vector<char*> argv, envp;
    for (const auto& a : req.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env_strings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // Opened close-on-exec so the parent's copies never reach any child; dup2 onto 0, 1 and 2
    // clears that flag on the child's copies. An empty log_path sends output to /dev/null.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int log_fd = open(req.log_path.empty() ? "/dev/null" : req.log_path.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null_fd < 0 || log_fd < 0)
        throw BenchError("spawn: cannot open log " + req.log_path);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw BenchError(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the driver died before PR_SET_PDEATHSIG took effect, the child already has another
        // parent and no signal will come, so it exits instead.
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0); // keep the terminal's ^C for the driver, which then cleans up
        struct sigaction dfl { };
        dfl.sa_handler = SIG_DFL;
        // exec resets handlers but keeps ignored signals, so SIGPIPE would stay ignored in the
        // program without this reset to defaults.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaction(s, &dfl, nullptr);
        dup2(null_fd, 0);
        dup2(req.stdout_fd >= 0 ? req.stdout_fd : log_fd, 1);
        dup2(log_fd, 2);
        // Closes every other descriptor, including the original stdout_fd, so the program only
        // inherits 0, 1 and 2.
        close_range(3, ~0u, 0);
        // Supplementary groups and the gid must be changed before setuid, which gives up the right
        // to change them; any failure exits 126 instead of running as the wrong user.
        if (req.user != 0 && (setgroups(0, nullptr) != 0 || setgid(req.group) != 0 || setuid(req.user) != 0))
            _exit(126);
        if (!req.cwd.empty() && chdir(req.cwd.c_str()) != 0)
            _exit(126);
        // execve does no PATH search, so argv[0] must be a path to the binary; exit code 127 marks
        // a failed exec.
        execve(argv[0], argv.data(), envp.data());
        static const char msg[] = "mmhook-bench: exec failed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    // Recorded only in the parent, which then closes its copies of the descriptors since the child
    // holds its own.
    remember_child(pid);
    close(null_fd);
    close(log_fd);
    return pid;
}

bool reap(pid_t pid, int* status)
{
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        forget_child(pid);
        if (status)
            *status = st;
        return true;
    }
    // ECHILD means the pid is not, or no longer, a child of this process, so it is treated as
    // ended, with status 0.
    if (r < 0 && errno == ECHILD) {
        forget_child(pid);
        if (status)
            *status = 0;
        return true;
    }
    return false;
}

bool wait_exit(pid_t pid, double timeout_s, int* status)
{
    double deadline = now_s() + timeout_s;
    for (;;) {
        if (reap(pid, status))
            return true;
        if (now_s() >= deadline)
            return false;
        // Polls every 10 ms; reap runs before each deadline check, so a child that ends just
        // before the deadline is still seen.
        sleep_s(0.01);
    }
}

int stop_process(pid_t pid, double grace_s, bool* killed)
{
    int status = 0;
    if (killed)
        *killed = false;
    // A child that has already ended is reaped without being signalled.
    if (reap(pid, &status))
        return status;
    kill(pid, SIGTERM);
    if (wait_exit(pid, grace_s, &status))
        return status;
    kill(pid, SIGKILL);
    if (killed)
        *killed = true;
    // After SIGKILL, waits up to 5 s more for the child to be reaped.
    wait_exit(pid, 5.0, &status);
    return status;
}

std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    // A child killed by a signal reads as 'signal ' followed by strsignal's description of it.
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Sums every field, so figures of several processes can be totalled into one sample.
ProcSample& ProcSample::operator+=(const ProcSample& o)
{
    cpu_s += o.cpu_s;
    cpu_sched_s += o.cpu_sched_s;
    voluntary += o.voluntary;
    involuntary += o.involuntary;
    rss_kib += o.rss_kib;
    anon_kib += o.anon_kib;
    return *this;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

long long status_field(const std::string& status, const char* name)
{
    auto pos = status.find(name);
    if (pos == std::string::npos)
        return 0;
    // strtoll skips the whitespace after the label; an absent label, or an unreadable file, gives
    // 0.
    return std::strtoll(status.c_str() + pos + std::strlen(name), nullptr, 10);
}

} // namespace

ProcSample sample_process(pid_t pid)
{
    ProcSample s;
    std::string base = "/proc/" + std::to_string(pid);
    // utime and stime are fields 14 and 15; the command name may hold spaces,
    // so count from the closing parenthesis.
    std::string stat = read_file(base + "/stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos) {
        // The byte after ')' is a space, so the substring starts at field 3, the state; counting
        // from 3 reaches utime at 14 and stime at 15.
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        // Clock ticks to seconds: 250 ticks at 100 ticks per second is 2.5 s.
        s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::string status = read_file(base + "/status");
    s.rss_kib = static_cast<long>(status_field(status, "VmRSS:"));
    s.anon_kib = static_cast<long>(status_field(status, "RssAnon:"));
    if (DIR* d = opendir((base + "/task").c_str())) {
        // Context switches and schedstat time are summed over the entries of task/, so threads
        // that already exited add nothing; '.' and '..' are skipped.
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string task = base + "/task/" + e->d_name;
            std::string ts = read_file(task + "/status");
            s.voluntary += status_field(ts, "voluntary_ctxt_switches:");
            s.involuntary += status_field(ts, "nonvoluntary_ctxt_switches:");
            std::string sched = read_file(task + "/schedstat");
            // The first schedstat number is the thread's time on CPU in nanoseconds.
            s.cpu_sched_s += static_cast<double>(std::strtoull(sched.c_str(), nullptr, 10)) * 1e-9;
        }
        closedir(d);
    }
    return s;
}

bool has_open(pid_t pid, const std::string& path)
{
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (!d)
        return false;
    bool found = false;
    char target[512];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string link = fd_dir + "/" + e->d_name;
        // readlink does not NUL-terminate and fills at most 511 bytes, so a longer target is cut
        // to 511 before the comparison.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            // An exact string match: path must be spelled as the kernel reports the link target.
            if (path == target) {
                found = true;
                break;
            }
        }
    }
    closedir(d);
    return found;
}

std::string tail_of_file(const std::string& path, std::size_t max_bytes)
{
    std::string all = read_file(path);
    if (all.size() > max_bytes)
        all = "..." + all.substr(all.size() - max_bytes);
    return all;
}
