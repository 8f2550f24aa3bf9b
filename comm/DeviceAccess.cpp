#include "comm/DeviceAccess.h"

#include "pipeline/Remedy.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

// The short name of process `pid`, as the system keeps it.
std::string ProcessName(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? "a program" : name;
}

// True if one of process `pid`'s open files is the node `device`.
bool HoldsOpen(const std::string& pid, const struct stat& device)
{
    const std::string folder = "/proc/" + pid + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir(folder.c_str()), ::closedir);
    if (!descriptors)
        return false;
    while (const dirent* entry = ::readdir(descriptors.get())) {
        struct stat open { };
        if (entry->d_name[0] != '.' && ::stat((folder + "/" + entry->d_name).c_str(), &open) == 0
            && open.st_ino == device.st_ino && open.st_dev == device.st_dev)
            return true;
    }
    return false;
}

} // namespace

bool DeviceAccess::CanOpen(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

std::string DeviceAccess::OwningGroup(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    std::vector<char> scratch(16 * 1024);
    group entry {};
    group* found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &found) != 0 || !found)
        return std::to_string(info.st_gid);
    return found->gr_name;
}

// Serial devices on Linux usually belong to the group "dialout"; its members
// may open them, and a new membership takes effect at the next login. A
// device of the group "root" is meant for root alone: joining that group
// would hand out far more than the device, so the advice is a udev rule, or
// gpsd (which runs with the rights) in between.
std::string DeviceAccess::PermissionAdvice(const std::string& path, const std::string& systemText, Voice voice)
{
    const std::string group = OwningGroup(path);
    std::string advice = "You are not allowed to open " + path + " (" + systemText + ").";
    if (group.empty())
        return advice;
    if (group == "root" || group == "0")
        return advice
            + " Only root may open the device: ask the administrator for a udev rule that gives it to the group "
              "\"dialout\", or let gpsd read the receiver and "
            + Remedy::ReadThroughGpsd(voice) + ".";
    return advice + " The device belongs to the group \"" + group + "\": add your user to it (sudo usermod -aG " + group
        + " $USER), then log out and in again.";
}

std::string DeviceAccess::Holders(const std::string& path)
{
    struct stat device { };
    if (::stat(path.c_str(), &device) != 0)
        return {};
    const std::string self = std::to_string(::getpid());
    const std::unique_ptr<DIR, int (*)(DIR*)> processes(::opendir("/proc"), ::closedir);
    if (!processes)
        return {};
    std::string holders;
    while (const dirent* entry = ::readdir(processes.get())) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self || !HoldsOpen(pid, device))
            continue;
        holders += (holders.empty() ? "" : ", ") + ProcessName(pid) + " (process " + pid + ")";
    }
    return holders;
}

// The program that holds the device is most often gpsd; then mmhook can read
// the receiver through it instead of fighting over the device.
std::string DeviceAccess::InUseAdvice(const std::string& path, Voice voice)
{
    const std::string holders = Holders(path);
    const std::string who = holders.empty() ? "another program (often gpsd)" : holders;
    return path + " is in use by " + who + ". Close that program, or, if it is gpsd, let it share the receiver and "
        + Remedy::ReadThroughGpsd(voice) + ".";
}

std::string DeviceAccess::NotADevice(const std::string& path, Voice voice)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || S_ISCHR(info.st_mode))
        return {};
    const char* what = S_ISDIR(info.st_mode) ? "a folder" : S_ISREG(info.st_mode) ? "a regular file" : "no device";
    return path + " is not a serial device (it is " + what + "): " + Remedy::ReceiverPort(voice) + ".";
}
