#pragma once

#include <string>
#include <sys/types.h>

// What /proc tells about a running process: the figures the bench measures
// and the reliability tests watch.
class ProcessProbe {
public:
    // One look at a process; zeros for a process that is gone.
    struct Sample {
        double cpuSeconds = 0; // user + system, all threads, from /proc/PID/stat (clock-tick resolution)
        double cpuScheduledSeconds = 0; // on-CPU time of live threads, from schedstat (ns resolution)
        long long voluntarySwitches = 0; // voluntary context switches, all live threads: wake-ups
        long long involuntarySwitches = 0;
        long residentKiB = 0; // VmRSS
        long anonymousKiB = 0; // RssAnon: heap and stacks, without mapped files
        // Adds `other` field by field, to total several processes.
        Sample& operator+=(const Sample& other);
    };

    // Everything above for `pid`.
    static Sample Of(pid_t pid);

    // User + system processor time of `pid` in seconds; 0 if it is gone.
    static double CpuSeconds(pid_t pid);

    // VmRSS of `pid` in KiB; 0 if it is gone.
    static long ResidentKiB(pid_t pid);

    // True if `pid` holds a descriptor on the file `path` names (through
    // whatever links lead to it).
    static bool HasOpen(pid_t pid, const std::string& path);
};
