#include "comm/DeviceAccess.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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
// may open them, and a new membership takes effect at the next login.
std::string DeviceAccess::PermissionAdvice(const std::string& path, const std::string& systemText)
{
    const std::string group = OwningGroup(path);
    std::string advice = "You are not allowed to open " + path + " (" + systemText + ").";
    if (group.empty())
        return advice;
    return advice + " The device belongs to the group \"" + group + "\": add your user to it (sudo usermod -aG " + group
        + " $USER), then log out and in again.";
}
