#include "pipeline/ExchangeFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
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

constexpr int kWriteFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens `name` as OpenExisting does; `size` gets the file's size.
int OpenLoneRegularFile(int folderFd, const char* name, off_t& size)
{
    const int fd = ::openat(folderFd, name, kWriteFlags);
    if (fd < 0)
        return fd;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
        size = info.st_size;
        return fd;
    }
    ::close(fd);
    errno = EPERM;
    return -1;
}

// Creates `name`, a new regular file; fails with EEXIST where anything stands under the name.
int CreateNew(int folderFd, const char* name)
{
    return ::openat(folderFd, name, kWriteFlags | O_CREAT | O_EXCL, 0666);
}

} // namespace

ExchangeFile::ExchangeFile(const std::string& folder, std::string_view name, std::string temporaryPrefix)
    : path_(folder + "/" + std::string(name))
    , name_(name)
    , temporaryPrefix_(std::move(temporaryPrefix))
{
}

int ExchangeFile::OpenExisting(int folderFd, const char* name)
{
    off_t size = 0;
    return OpenLoneRegularFile(folderFd, name, size);
}

// Opens the file for writing in place, creating it only if it is missing;
// `size` gets what it held. A file this program has just created needs no
// check: O_EXCL made it, new and regular, or found a name that appeared
// meanwhile (a link, say), which is then opened as existing or refused.
// Where the host deleted the last one (it has taken it), it is created at
// once; where it stood, it is opened as it stands.
int ExchangeFile::OpenInPlace(int folderFd, off_t& size)
{
    size = 0;
    if (missedLastTime_) {
        const int created = CreateNew(folderFd, name_.c_str());
        if (created >= 0 || errno != EEXIST)
            return created;
        missedLastTime_ = false;
        return OpenLoneRegularFile(folderFd, name_.c_str(), size);
    }
    const int fd = OpenLoneRegularFile(folderFd, name_.c_str(), size);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    missedLastTime_ = true;
    const int created = CreateNew(folderFd, name_.c_str());
    if (created >= 0 || errno != EEXIST)
        return created;
    return OpenLoneRegularFile(folderFd, name_.c_str(), size);
}

// The temporary file is renamed over the name, so a reader sees the old
// content or the new, never part of either. Swapping the two names instead
// (renameat2 with RENAME_EXCHANGE, then deleting the old file) would spare
// ext4 the writeback a rename over a file sets off, but a swap also moves
// whatever stands under the name, a folder the user put there included, for
// the moment until it is put back; a rename leaves it where it is and is
// refused. No fsync: the host reads on this machine, and a hand-off's latency matters
// more than a power cut.
bool ExchangeFile::Replace(int folderFd, std::string_view content)
{
    const int fd = CreateTemporary(folderFd);
    if (fd < 0)
        return WriteInPlaceInstead(folderFd, errno, content);
    const bool written = WriteAll(fd, content);
    const int writeError = errno;
    if (!CloseAfter(fd, written)) {
        const int error = written ? errno : writeError;
        ::unlinkat(folderFd, temporaryName_.c_str(), 0);
        return Failed(error);
    }
    if (::renameat(folderFd, temporaryName_.c_str(), folderFd, name_.c_str()) == 0)
        return true;
    const int renameError = errno;
    ::unlinkat(folderFd, temporaryName_.c_str(), 0);
    return WriteInPlaceInstead(folderFd, renameError, content);
}

// The folder's refusal is what the user must change, so it is the error
// reported when writing in place fails as well.
bool ExchangeFile::WriteInPlaceInstead(int folderFd, int folderError, std::string_view content)
{
    if (!FolderRefused(folderError))
        return Failed(folderError);
    return Overwrite(folderFd, content) || Failed(folderError);
}

bool ExchangeFile::Failed(int error)
{
    lastError_ = error;
    return false;
}

// The name is built in a buffer kept between hand-offs, so a hand-off
// allocates nothing once the first has been written.
int ExchangeFile::CreateTemporary(int folderFd)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        char number[24];
        const auto end = std::to_chars(std::begin(number), std::end(number), temporaryCounter_++).ptr;
        temporaryName_.assign(temporaryPrefix_);
        temporaryName_.append(number, end);
        temporaryName_.append(".tmp");
        const int fd = ::openat(folderFd, temporaryName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// O_NONBLOCK: a FIFO without a reader fails at once instead of waiting for
// one; O_NOFOLLOW: a link fails instead of being followed; no O_TRUNC, so
// nothing is cut before the file is known to be a lone regular file. A file
// that cannot be written as one (a FIFO, a device, a second hard link)
// counts as refused.
//
// Written from the start, a file that held no more than `content` holds
// exactly it: only a longer one is cut.
bool ExchangeFile::Overwrite(int folderFd, std::string_view content)
{
    off_t size = 0;
    const int fd = OpenInPlace(folderFd, size);
    if (fd < 0)
        return Failed(errno);
    const off_t length = static_cast<off_t>(content.size());
    const bool written = WriteAll(fd, content) && (size <= length || ::ftruncate(fd, length) == 0);
    const int writeError = errno;
    if (!CloseAfter(fd, written))
        return Failed(written ? errno : writeError);
    return true;
}
