/*
 * Samples a running process through its /proc files: processor time, memory, context switches, and
 * whether it holds a given file open. ReadWhole and StatusField do the reading and parsing. Of
 * combines the process-wide stat and status files with each thread's status and schedstat to fill
 * one Sample. A process that is gone leaves every read empty, so every figure comes out as zero
 * rather than as an error.
 */
#include "tools/kit/ProcessProbe.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ProcFolder(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

// The number after "Name:" in a /proc status text; 0 if absent.
long long StatusField(const std::string& status, const std::string& name)
{
    const std::string key = "\n" + name + ":";
    // Prefixing a newline lets the first line of the text match too. The offset then lands just
    // past the colon in the unprefixed text: for "VmRSS:\t 1234 kB", at is 0, and 0 + 5 + 1 points
    // at "\t 1234 kB", which strtoll reads as 1234 after skipping the blanks.
    const std::size_t at = ("\n" + status).find(key);
    if (at == std::string::npos)
        return 0;
    return std::strtoll(status.c_str() + at + name.size() + 1, nullptr, 10);
}

} // namespace

ProcessProbe::Sample& ProcessProbe::Sample::operator+=(const Sample& other)
{
    cpuSeconds += other.cpuSeconds;
    cpuScheduledSeconds += other.cpuScheduledSeconds;
    voluntarySwitches += other.voluntarySwitches;
    involuntarySwitches += other.involuntarySwitches;
    residentKiB += other.residentKiB;
    anonymousKiB += other.anonymousKiB;
    return *this;
}

double ProcessProbe::CpuSeconds(pid_t pid)
{
    const std::string stat = ReadWhole(ProcFolder(pid) + "/stat");
    // utime and stime are fields 14 and 15; the command name, in parentheses,
    // may hold spaces, so count from the closing parenthesis.
    const std::size_t close = stat.rfind(')');
    // The guard keeps substr in range; close + 2 skips the parenthesis and the space, so the first
    // word read is field 3.
    if (close == std::string::npos || close + 2 > stat.size())
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            userTicks = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15)
            systemTicks = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Ticks become seconds through the kernel's clock-tick rate: 250 ticks at 100 per second give
    // 2.5 s.
    return static_cast<double>(userTicks + systemTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ProcessProbe::ResidentKiB(pid_t pid)
{
    return static_cast<long>(StatusField(ReadWhole(ProcFolder(pid) + "/status"), "VmRSS"));
}

ProcessProbe::Sample ProcessProbe::Of(pid_t pid)
{
    Sample sample;
    sample.cpuSeconds = CpuSeconds(pid);
    const std::string status = ReadWhole(ProcFolder(pid) + "/status");
    sample.residentKiB = static_cast<long>(StatusField(status, "VmRSS"));
    sample.anonymousKiB = static_cast<long>(StatusField(status, "RssAnon"));
    std::error_code error;
    // With an error code, a missing task folder yields an empty range instead of throwing. Only
    // threads alive now are summed.
    for (const auto& task : std::filesystem::directory_iterator(ProcFolder(pid) + "/task", error)) {
        const std::string taskStatus = ReadWhole(task.path().string() + "/status");
        sample.voluntarySwitches += StatusField(taskStatus, "voluntary_ctxt_switches");
        sample.involuntarySwitches += StatusField(taskStatus, "nonvoluntary_ctxt_switches");
        const std::string schedule = ReadWhole(task.path().string() + "/schedstat");
        // The first number in schedstat is the thread's on-CPU time in nanoseconds.
        sample.cpuScheduledSeconds += static_cast<double>(std::strtoull(schedule.c_str(), nullptr, 10)) * 1e-9;
    }
    return sample;
}

bool ProcessProbe::HasOpen(pid_t pid, const std::string& path)
{
    std::error_code error;
    // Resolving links once here lets each descriptor's link target be compared as a plain path. A
    // file that does not exist cannot be held, so the method answers false.
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(ProcFolder(pid) + "/fd", error)) {
        std::error_code unreadable;
        // A descriptor that closes during the scan gives an empty path, which never equals a
        // canonical target.
        if (std::filesystem::read_symlink(entry.path(), unreadable) == target)
            return true;
    }
    return false;
}
