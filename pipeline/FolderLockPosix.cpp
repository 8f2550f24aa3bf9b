#include "pipeline/FolderLock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// One lock as /proc/locks lists it, such as
// "3: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the holder's pid and
// the locked file's device (major:minor in hex) and inode. A waiting
// request ("3: -> FLOCK ...") is no holder.
struct ListedLock {
    pid_t pid = 0;
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long inode = 0;
};

std::optional<ListedLock> ParseLock(const std::string& line)
{
    std::istringstream in(line);
    std::string ordinal;
    std::string kind;
    std::string mode;
    std::string access;
    std::string place;
    ListedLock lock;
    if (!(in >> ordinal >> kind) || kind != "FLOCK" || !(in >> mode >> access >> lock.pid >> place))
        return std::nullopt;
    unsigned long long inode = 0;
    if (std::sscanf(place.c_str(), "%x:%x:%llu", &lock.major, &lock.minor, &inode) != 3)
        return std::nullopt;
    lock.inode = inode;
    return lock;
}

} // namespace

// A folder that may be entered but not listed is still reached, through a
// path-only handle; such a handle cannot be locked, so it counts as held.
bool FolderLock::TryTake() noexcept
{
    if (held_)
        return true;
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 && errno == EACCES)
        fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    openError_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    struct stat info { };
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    held_ = true;
    return true;
}

bool FolderLock::PathLeadsToClaim() const
{
    struct stat info { };
    return held_ && fd_ >= 0 && ::stat(folder_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

void FolderLock::Release() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

// Where the device in /proc/locks (the file system's own) differs from the
// one stat() gives, as on btrfs subvolumes, the inode alone decides.
std::optional<pid_t> FolderLock::Holder(const std::string& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    std::ifstream locks("/proc/locks");
    std::optional<pid_t> byInode;
    for (std::string line; std::getline(locks, line);) {
        const std::optional<ListedLock> lock = ParseLock(line);
        if (!lock || lock->inode != info.st_ino || lock->pid <= 0)
            continue;
        if (lock->major == ::major(info.st_dev) && lock->minor == ::minor(info.st_dev))
            return lock->pid;
        byInode = lock->pid;
    }
    return byInode;
}
