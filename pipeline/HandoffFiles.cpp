#include "pipeline/HandoffFiles.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFlagRecord = "x\r\n";
constexpr std::string_view kDataName = "mmfile.dat";
constexpr std::string_view kFlagName = "mmfile.flg";
constexpr std::string_view kTemporaryStem = "mmfile.";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr int kProbeAttempts = 100;

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True if `name` is `lowerName` in any letter case.
bool SameIgnoringCase(std::string_view name, std::string_view lowerName)
{
    if (name.size() != lowerName.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (Lower(name[i]) != lowerName[i])
            return false;
    }
    return true;
}

// Takes the leading digits off `text`; false if there are none.
bool TakeNumber(std::string_view& text, unsigned long long& number)
{
    std::size_t length = 0;
    number = 0;
    while (length < text.size() && IsDigit(text[length]) && length < 19)
        number = number * 10 + static_cast<unsigned long long>(text[length++] - '0');
    text.remove_prefix(length);
    return length > 0 && (text.empty() || !IsDigit(text.front()));
}

// The process id in a temporary name "mmfile.<pid>.<n>.tmp", as this
// program writes them; nothing for any other name.
std::optional<pid_t> TemporaryOwner(std::string_view name)
{
    if (name.substr(0, kTemporaryStem.size()) != kTemporaryStem)
        return std::nullopt;
    name.remove_prefix(kTemporaryStem.size());
    unsigned long long pid = 0;
    unsigned long long counter = 0;
    if (!TakeNumber(name, pid) || name.empty() || name.front() != '.')
        return std::nullopt;
    name.remove_prefix(1);
    if (!TakeNumber(name, counter) || name != kTemporaryEnd || pid == 0 || pid > 0x7fffffffULL)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool IsHandoffFileName(std::string_view name)
{
    return SameIgnoringCase(name, kDataName) || SameIgnoringCase(name, kFlagName);
}

// A temporary file is this process's own, or one a run that has ended left
// behind; one of a program still running is its business.
bool IsRemovableTemporary(pid_t owner)
{
    return owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH);
}

// The folder as given, "." for none.
std::string FolderOrCurrent(std::string folder)
{
    return folder.empty() ? std::string(".") : std::move(folder);
}

// Temporary files are "mmfile.<pid>.<n>.tmp": the pid keeps two programs
// apart, and tells a clean-up whether the run that wrote one has ended.
std::string TemporaryPrefix(const std::string& folder)
{
    return folder + "/mmfile." + std::to_string(::getpid()) + ".";
}

HandoffFiles::Removal Worse(HandoffFiles::Removal a, HandoffFiles::Removal b)
{
    return a > b ? a : b;
}

// True if `fd` is a regular file reachable by one name only.
bool IsLoneRegularFile(int fd)
{
    struct stat info { };
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Opens the existing `name` for writing, or -1. No O_CREAT: where it is
// another user's file in a sticky folder, fs.protected_regular refuses
// O_CREAT even though the file exists and may be written. No link is
// followed, no FIFO waited on, and anything but a lone regular file refused.
int OpenExistingForWriting(int folderFd, const char* name)
{
    const int fd = ::openat(folderFd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || IsLoneRegularFile(fd))
        return fd;
    ::close(fd);
    return -1;
}

// Cuts `name` to nothing where it cannot be deleted.
bool Empty(int folderFd, const char* name)
{
    const int fd = OpenExistingForWriting(folderFd, name);
    if (fd < 0)
        return false;
    const bool emptied = ::ftruncate(fd, 0) == 0;
    return ::close(fd) == 0 && emptied;
}

// Deletes `name`, or empties it when the folder refuses.
HandoffFiles::Removal RemoveOne(int folderFd, const char* name)
{
    using Removal = HandoffFiles::Removal;
    struct stat info { };
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Removal::Removed : Removal::Failed;
    // Only files and links: a folder or a device under the name is not ours.
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return Removal::Removed;
    if (::unlinkat(folderFd, name, 0) == 0 || errno == ENOENT)
        return Removal::Removed;
    return S_ISREG(info.st_mode) && Empty(folderFd, name) ? Removal::Emptied : Removal::Failed;
}

// Whether the clean-up pass `flags` (the flag files come first, so the host
// never finds a flag without its sentence) takes `name`.
bool TakenInPass(std::string_view name, bool flags)
{
    if (flags)
        return SameIgnoringCase(name, kFlagName);
    if (SameIgnoringCase(name, kDataName))
        return true;
    const std::optional<pid_t> owner = TemporaryOwner(name);
    return owner && IsRemovableTemporary(*owner);
}

HandoffFiles::Removal RemoveListed(int folderFd)
{
    using Removal = HandoffFiles::Removal;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return Removal::Failed;
    }
    Removal result = Removal::Removed;
    for (const bool flags : {true, false}) {
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (TakenInPass(entry->d_name, flags))
                result = Worse(result, RemoveOne(::dirfd(dir), entry->d_name));
        }
    }
    ::closedir(dir);
    return result;
}

// A folder that may be entered but not listed: the names in lower case are
// all that can be found.
HandoffFiles::Removal RemoveUnlisted(int folderFd)
{
    HandoffFiles::Removal result = HandoffFiles::Removal::Removed;
    for (const std::string_view name : {kFlagName, kDataName})
        result = Worse(result, RemoveOne(folderFd, std::string(name).c_str()));
    ::close(folderFd);
    return result;
}

// 0 if a new file can be created in `folder` (one was, and is gone again),
// else the reason it cannot.
int CreateError(const std::string& folder)
{
    const std::string prefix = TemporaryPrefix(folder);
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const std::string path = prefix + std::to_string(attempt) + std::string(kTemporaryEnd);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// True if both hand-off files stand in `folder` and may be written in place.
bool BothWritableInPlace(const std::string& folder)
{
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    bool writable = true;
    for (const std::string_view name : {kDataName, kFlagName}) {
        const int fd = OpenExistingForWriting(folderFd, std::string(name).c_str());
        writable = writable && fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ::close(folderFd);
    return writable;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

} // namespace

HandoffFiles::HandoffFiles(std::string folder)
    : folder_(FolderOrCurrent(std::move(folder)))
    , data_(folder_, kDataName, TemporaryPrefix(folder_))
    , flag_(folder_, kFlagName, TemporaryPrefix(folder_))
{
}

// The host may read mmfile.dat at any moment, so it is replaced whole. The
// flag only says "a new one is there" and is written in place: it costs less
// than a rename (no new name in the folder, and on ext4 none of the early
// writeback that replacing a file by rename or cutting it to zero sets off;
// bench/HandoffFlagBench.cpp measures it); a host that keeps the flag open or
// watches the file itself sees every flag, where a rename would leave it
// holding the first, now nameless one; and a flag the host prepared keeps its
// owner, so the host may still delete it in a sticky folder. Only where it
// cannot be written in place (a link, a FIFO or a read-only file under its
// name) is it replaced like mmfile.dat, so that flags keep coming.
bool HandoffFiles::Write(std::string_view line)
{
    record_.assign(line);
    record_.append(kLineEnd);
    if (!data_.Replace(record_)) {
        failed_ = &data_;
        return false;
    }
    if (!flag_.Overwrite(kFlagRecord) && !flag_.Replace(kFlagRecord)) {
        failed_ = &flag_;
        return false;
    }
    failed_ = nullptr;
    return true;
}

std::string HandoffFiles::FailureReason() const
{
    if (!failed_)
        return {};
    return "cannot write '" + failed_->Path() + "': " + ErrorText(failed_->LastError());
}

bool HandoffFiles::IsHandoffName(std::string_view name)
{
    return IsHandoffFileName(name) || TemporaryOwner(name).has_value();
}

// A host may give the user a folder to list but not to change (the files
// are emptied then), or one to enter but not to list (then only the names
// in lower case can be found).
HandoffFiles::Removal HandoffFiles::RemoveAll() const
{
    const int listable = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listable >= 0)
        return RemoveListed(listable);
    if (errno == ENOENT)
        return Removal::Removed;
    const int enterable = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return enterable >= 0 ? RemoveUnlisted(enterable) : Removal::Failed;
}

// Permission bits do not decide it (root ignores them; a read-only mount or
// an immutable folder refuses root too), so a file is really created, and
// the hand-off files really opened for writing.
std::optional<std::string> HandoffFiles::FolderProblem() const
{
    const std::string quoted = "'" + folder_ + "'";
    struct stat info { };
    if (::stat(folder_.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return quoted + " does not exist: create it, or choose another folder with --dir";
        return quoted + " cannot be reached (" + ErrorText(errno)
            + "): check the permissions of the folders above it, or choose another folder with --dir";
    }
    if (!S_ISDIR(info.st_mode))
        return quoted + " is not a folder: choose a folder with --dir";
    const int createError = CreateError(folder_);
    if (createError == 0 || BothWritableInPlace(folder_))
        return std::nullopt;
    if (createError == EACCES || createError == EPERM)
        return "mmhook may not create files in " + quoted
            + ": give this user write permission on it, or have writable mmfile.dat and mmfile.flg put there, "
              "or choose another folder with --dir";
    return "mmhook cannot create files in " + quoted + " (" + ErrorText(createError)
        + "): choose another folder with --dir";
}
