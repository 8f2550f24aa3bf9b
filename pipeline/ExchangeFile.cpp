#include "pipeline/ExchangeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTemporaryAttempts = 100;

// Writes all of `data`, resuming after partial writes and signals.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Closes `fd`; true if `succeeded` so far and the close worked too (a close
// can report a write that failed late, as on a full network file system).
bool CloseAfter(int fd, bool succeeded)
{
    const bool closed = ::close(fd) == 0;
    return succeeded && closed;
}

// True for the errors by which a folder refuses new names or replacing a
// name while its files may still be writable.
bool FolderRefused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// True if `fd` is a regular file reachable by one name only, so writing it
// changes that file and no other.
bool IsLoneRegularFile(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

} // namespace

ExchangeFile::ExchangeFile(const std::string& folder, std::string_view name, std::string temporaryPrefix)
    : path_(folder + "/" + std::string(name))
    , temporaryPrefix_(std::move(temporaryPrefix))
{
}

// No fsync: the host reads on this machine, and a hand-off's latency matters
// more than a power cut.
bool ExchangeFile::Replace(std::string_view content)
{
    std::string temporaryPath;
    const int fd = CreateTemporary(temporaryPath);
    if (fd < 0)
        return FolderRefused(errno) && Overwrite(content);
    if (!CloseAfter(fd, WriteAll(fd, content))) {
        ::unlink(temporaryPath.c_str());
        return false;
    }
    if (::rename(temporaryPath.c_str(), path_.c_str()) == 0)
        return true;
    const int renameError = errno;
    ::unlink(temporaryPath.c_str());
    return FolderRefused(renameError) && Overwrite(content);
}

int ExchangeFile::CreateTemporary(std::string& path)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        path = temporaryPrefix_ + std::to_string(temporaryCounter_++) + ".tmp";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for
// one; O_NOFOLLOW: a link fails instead of being followed; no O_TRUNC, so
// nothing is cut before the file is known to be a lone regular file.
bool ExchangeFile::Overwrite(std::string_view content) const
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (!IsLoneRegularFile(fd))
        return CloseAfter(fd, false);
    const bool written = WriteAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
    return CloseAfter(fd, written);
}
