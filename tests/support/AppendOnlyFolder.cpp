/*
 * Opens the folder and sets its append-only inode flag. The flag is cleared again on destruction,
 * but only if setting it had worked.
 */
#include "tests/support/AppendOnlyFolder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

AppendOnlyFolder::AppendOnlyFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    set_ = fd_ >= 0 && Flags(true);
}

AppendOnlyFolder::~AppendOnlyFolder()
{
    if (set_)
        static_cast<void>(Flags(false));
    if (fd_ >= 0)
        ::close(fd_);
}

bool AppendOnlyFolder::Flags(bool appendOnly) const
{
    int flags = 0;
    if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    // Reading the flags, changing them and writing them back keeps the folder's other flags; only
    // the append bit changes.
    flags = appendOnly ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
}
