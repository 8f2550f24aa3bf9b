#include "pipeline/FolderLock.h"

#include "pipeline/Remedy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// Where a lock file keyed by a folder's identity lives: /run/lock where every
// user may create files there, else /tmp. Every mmhook on the machine must
// choose the same place, so the choice rests on the place alone, never on
// what this user may do there.
const char* KeyPlace() noexcept
{
    struct stat info { };
    const bool shared = ::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH) != 0;
    return shared ? "/run/lock" : "/tmp";
}

// The lock file of the folder `device`:`inode`, such as
// "/run/lock/mmhook-folder-803-1a2b"; in a buffer, so taking the lock allocates nothing.
struct KeyPath {
    char text[96] = {};
};

KeyPath KeyPathOf(std::uint64_t device, std::uint64_t inode) noexcept
{
    KeyPath path;
    std::snprintf(path.text, sizeof path.text, "%s/mmhook-folder-%llx-%llx", KeyPlace(),
                  static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
    return path;
}

constexpr int kKeyAttempts = 8;

// Opens the lock file at `path`, creating it readable by every user where it
// is not there yet; -1 with errno where it cannot. It is opened to write
// where this user may (to leave the holder's note in it), else to read. An
// existing file is opened without O_CREAT: in a sticky folder, with
// fs.protected_regular, O_CREAT is refused on another user's file even
// though it exists. Never follows a link, and never waits on a FIFO.
int OpenKey(const char* path) noexcept
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        int fd = ::open(path, kFlags | O_RDWR);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(path, kFlags | O_RDONLY);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int created = ::open(path, kFlags | O_RDWR | O_CREAT | O_EXCL, 0644);
        if (created >= 0) {
            ::fchmod(created, 0644); // whatever the umask took away: every user must open it
            return created;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EAGAIN;
    return -1;
}

// Locks the lock file at `path`: its descriptor, or -1 with errno
// (EWOULDBLOCK where another holds it). Only a regular file will do. The
// file is never removed, but should anything replace it while it is being
// locked, the lock would be on a file nobody else finds, so the one now
// under the name is locked instead.
int LockKey(const char* path) noexcept
{
    for (int attempt = 0; attempt < kKeyAttempts; ++attempt) {
        const int fd = OpenKey(path);
        if (fd < 0)
            return -1;
        struct stat opened { };
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            errno = EEXIST; // something else stands under the name
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat named { };
        if (::lstat(path, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// The folder itself, to reach it and to lock it. One that may be entered but
// not listed is still reached, through a path-only handle, which cannot be locked.
int OpenFolder(const std::string& folder) noexcept
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The process /proc/locks names as holding a lock on the file `device`:`inode`.
// Where the device in /proc/locks (the file system's own) differs from the
// one stat() gives, as on btrfs subvolumes, the inode alone decides.
std::optional<pid_t> ListedHolder(dev_t device, ino_t inode)
{
    std::ifstream locks("/proc/locks");
    std::optional<pid_t> byInode;
    for (std::string line; std::getline(locks, line);) {
        const std::optional<ListedLock> lock = ParseLock(line);
        if (!lock || lock->inode != inode || lock->pid <= 0)
            continue;
        if (lock->major == ::major(device) && lock->minor == ::minor(device))
            return lock->pid;
        byInode = lock->pid;
    }
    return byInode;
}

// The most a holder's note can be: a process id, a time and a source's path.
constexpr std::size_t kNoteMax = 4096;

// The note a holder left in the lock file at `path`: its process id, when it
// claimed the folder and what it reads, a line each.
std::optional<FolderLock::Claimant> ReadNote(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string note(kNoteMax, '\0');
    const ssize_t got = ::pread(fd, note.data(), note.size(), 0);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    note.resize(static_cast<std::size_t>(got));
    std::istringstream in(note);
    FolderLock::Claimant claimant;
    long long since = 0;
    if (!(in >> claimant.pid >> since) || in.get() != '\n')
        return std::nullopt;
    claimant.since = static_cast<std::time_t>(since);
    std::getline(in, claimant.reads);
    return claimant;
}

} // namespace

// The keyed lock comes first: every mmhook can take it, so of two that start
// together one wins outright. The folder's own lock keeps out an mmhook that
// locks only the folder; where the folder cannot be locked (a path-only
// handle, a file system without flock) the keyed lock alone does it.
bool FolderLock::TryTake() noexcept
{
    if (held_)
        return true;
    keyFailed_ = false;
    fd_ = OpenFolder(folder_);
    struct stat info { };
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return Refuse(errno);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    key_ = LockKey(KeyPathOf(device_, inode_).text);
    if (key_ < 0) {
        keyFailed_ = errno != EWOULDBLOCK;
        return Refuse(keyFailed_ ? errno : 0);
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Refuse(0);
    held_ = true;
    heldByAnother_ = false;
    error_ = 0;
    since_ = std::time(nullptr);
    LeaveNote();
    return true;
}

// Only into a lock file that no other name shares: a hard link planted under
// the key's name must not lead the note into some other file. (A symbolic
// link is never opened.) The file is readable by every user already.
void FolderLock::LeaveNote() noexcept
{
    struct stat info { };
    if (::fstat(key_, &info) != 0 || info.st_nlink != 1 || info.st_size > static_cast<off_t>(kNoteMax))
        return;
    char head[64] = {};
    const int length = std::snprintf(head, sizeof head, "%ld\n%lld\n", static_cast<long>(::getpid()),
                                     static_cast<long long>(since_));
    if (length <= 0 || reads_.size() + static_cast<std::size_t>(length) + 1 > kNoteMax)
        return;
    const auto headSize = static_cast<std::size_t>(length);
    if (::pwrite(key_, head, headSize, 0) != length
        || ::pwrite(key_, reads_.data(), reads_.size(), length) != static_cast<ssize_t>(reads_.size())
        || ::pwrite(key_, "\n", 1, static_cast<off_t>(headSize + reads_.size())) != 1)
        return;
    static_cast<void>(::ftruncate(key_, static_cast<off_t>(headSize + reads_.size() + 1)));
}

std::optional<FolderLock::Claimant> FolderLock::Self() const
{
    if (!held_)
        return std::nullopt;
    return Claimant {::getpid(), reads_, since_};
}

bool FolderLock::PathLeadsToClaim() const
{
    struct stat info { };
    return held_ && ::stat(folder_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

void FolderLock::Release() noexcept
{
    for (int* fd : {&fd_, &key_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    held_ = false;
}

// A lock file that stands but cannot be used is in the way; one that cannot
// be made at all needs a place where every user may make it.
std::string FolderLock::Unclaimable() const
{
    const std::string quoted = "'" + folder_ + "'";
    const std::string reason = std::strerror(error_);
    const std::string otherFolder = Remedy::OtherFolder(voice_);
    if (!keyFailed_)
        return quoted + " cannot be claimed (" + reason + "): " + otherFolder;
    const KeyPath key = KeyPathOf(device_, inode_);
    struct stat info { };
    if (::lstat(key.text, &info) == 0)
        return quoted + " cannot be claimed: its lock file " + key.text + " cannot be used (" + reason
            + "): delete it if no mmhook is running, or " + otherFolder;
    return quoted + " cannot be claimed: no lock file can be made in " + KeyPlace() + " (" + reason
        + "): let every user create files there, or " + otherFolder;
}

// The keyed lock is asked first: every mmhook holds it, while the folder's
// own lock only where the folder allows one.
std::optional<pid_t> FolderLock::Holder(const std::string& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    struct stat key { };
    if (::stat(KeyPathOf(info.st_dev, info.st_ino).text, &key) == 0 && S_ISREG(key.st_mode)) {
        if (const std::optional<pid_t> holder = ListedHolder(key.st_dev, key.st_ino))
            return holder;
    }
    return ListedHolder(info.st_dev, info.st_ino);
}

// The note counts only when the process that left it holds the folder now:
// one that ended, or another user's mmhook, leaves an older note behind.
std::optional<FolderLock::Claimant> FolderLock::ClaimantOf(const std::string& folder)
{
    const std::optional<pid_t> holder = Holder(folder);
    if (!holder)
        return std::nullopt;
    struct stat info { };
    if (::stat(folder.c_str(), &info) == 0) {
        if (std::optional<Claimant> noted = ReadNote(KeyPathOf(info.st_dev, info.st_ino).text);
            noted && noted->pid == *holder)
            return noted;
    }
    return Claimant {*holder, {}, 0};
}
