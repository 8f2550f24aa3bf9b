// Child processes and what /proc says about them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double now_s(); // CLOCK_MONOTONIC
void sleep_s(double seconds);

struct SpawnRequest {
    std::vector<std::string> argv;
    std::vector<std::string> env_add; // NAME=value, added to this process's environment
    std::string cwd;
    int stdout_fd = -1; // -1: the log file
    std::string log_path; // stdout (unless redirected) and stderr go here
    uid_t user = 0; // when not 0, the child runs as this user and group
    gid_t group = 0;
};

// Starts a child that dies with this process (PR_SET_PDEATHSIG) and is
// killed by the SIGINT/SIGTERM handler that install_cleanup() sets up.
pid_t spawn(const SpawnRequest& req);
void install_cleanup();
// Forget a child that has been reaped.
void forget_child(pid_t pid);

// Reaps pid if it has ended; true if it has, with its wait status.
bool reap(pid_t pid, int* status);
// Waits up to timeout for pid to end; true if it did.
bool wait_exit(pid_t pid, double timeout_s, int* status);
// SIGTERM, then SIGKILL after grace; returns the wait status.
int stop_process(pid_t pid, double grace_s, bool* killed);
std::string describe_status(int status);

struct ProcSample {
    double cpu_s = 0; // user + system, all threads, from /proc/PID/stat
    double cpu_sched_s = 0; // on-CPU time of live threads, from schedstat (ns resolution)
    long long voluntary = 0; // voluntary context switches, all live threads
    long long involuntary = 0;
    long rss_kib = 0;
    long anon_kib = 0;
    ProcSample& operator+=(const ProcSample& o);
};
ProcSample sample_process(pid_t pid);

// Whether pid holds a file descriptor on path (e.g. the pseudo-terminal).
bool has_open(pid_t pid, const std::string& path);

std::string tail_of_file(const std::string& path, std::size_t max_bytes = 2000);
std::string read_file(const std::string& path);
