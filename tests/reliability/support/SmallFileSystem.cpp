/*
 * Mounts a 64 KiB tmpfs on a test's folder when constructed and keeps errno for Why. It remounts
 * the file system read-only or writable on request, and detaches it lazily on destruction.
 */
#include "tests/reliability/support/SmallFileSystem.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <utility>

namespace {
constexpr const char* kOptions = "size=64k,mode=0755";
} // namespace

SmallFileSystem::SmallFileSystem(std::string at)
    : at_(std::move(at))
{
    mounted_ = ::mount("mmhook-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kOptions) == 0;
    // errno is saved even when the mount succeeds, so Why means something only when Mounted is
    // false.
    error_ = errno;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_)
        ::umount2(at_.c_str(), MNT_DETACH);
}

std::string SmallFileSystem::Why() const
{
    return std::strerror(error_);
}

bool SmallFileSystem::SetReadOnly(bool readOnly)
{
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0UL);
    return mounted_ && ::mount("mmhook-test", at_.c_str(), "tmpfs", flags, kOptions) == 0;
}
