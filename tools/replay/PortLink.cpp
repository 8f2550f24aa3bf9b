/*
 * Makes the port reachable under a chosen path for the object's lifetime: the constructor creates
 * the symbolic link, and the destructor removes it only while its text still equals target_.
 */
#include "tools/replay/PortLink.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

PortLink::PortLink(std::string linkPath, std::string target)
    : path_(std::move(linkPath))
    , target_(std::move(target))
{
    // Only a symbolic link is unlinked; any other file stays, so symlink then fails and throws.
    // ENOENT means the link vanished meanwhile, which is fine.
    if (IsSymbolicLink(path_) && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot replace link '" + path_ + "'");
    if (::symlink(target_.c_str(), path_.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create link '" + path_ + "'");
}

PortLink::~PortLink()
{
    if (StillOurs())
        ::unlink(path_.c_str());
}

const std::string& PortLink::Path() const
{
    return path_;
}

bool PortLink::IsSymbolicLink(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool PortLink::StillOurs() const
{
    // Larger than target_, so a longer link text cannot match through truncation; readlink adds no
    // terminator, hence the explicit length.
    std::vector<char> buffer(target_.size() + 2);
    const ssize_t n = ::readlink(path_.c_str(), buffer.data(), buffer.size());
    return n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target_;
}
