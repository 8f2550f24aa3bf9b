#include "pipeline/HandoffFiles.h"

#include "pipeline/Remedy.h"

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
std::string TemporaryPrefix()
{
    return "mmfile." + std::to_string(::getpid()) + ".";
}

HandoffFiles::Removal Worse(HandoffFiles::Removal a, HandoffFiles::Removal b)
{
    return a > b ? a : b;
}

// Cuts `name` to nothing where it cannot be deleted.
bool Empty(int folderFd, const char* name)
{
    const int fd = ExchangeFile::OpenExisting(folderFd, name);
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

// `listable` is a descriptor of its own, which this closes.
HandoffFiles::Removal RemoveListed(int listable)
{
    using Removal = HandoffFiles::Removal;
    DIR* dir = ::fdopendir(listable);
    if (!dir) {
        ::close(listable);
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
    return result;
}

// A host may give the user a folder to list but not to change (the files
// are emptied then), or one to enter but not to list (then only the names
// in lower case can be found).
HandoffFiles::Removal RemoveIn(int folderFd)
{
    const int listable = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return listable >= 0 ? RemoveListed(listable) : RemoveUnlisted(folderFd);
}

// 0 if a new file can be created in the folder `folderFd` (one was, and is
// gone again), else the reason it cannot.
int CreateError(int folderFd)
{
    const std::string prefix = TemporaryPrefix();
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        const std::string name = prefix + std::to_string(attempt) + std::string(kTemporaryEnd);
        const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(folderFd, name.c_str(), 0);
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// True if both hand-off files stand in the folder `folderFd` and may be written in place.
bool BothWritableInPlace(int folderFd)
{
    bool writable = true;
    for (const std::string_view name : {kDataName, kFlagName}) {
        const int fd = ExchangeFile::OpenExisting(folderFd, std::string(name).c_str());
        writable = writable && fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    return writable;
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

// What keeps the path `folder` from leading to a folder: nothing if it does.
std::optional<std::string> PathProblem(const std::string& folder, Voice voice)
{
    const std::string quoted = "'" + folder + "'";
    const std::string otherFolder = Remedy::OtherFolder(voice);
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return quoted + " does not exist: create it, or " + otherFolder;
        return quoted + " cannot be reached (" + ErrorText(errno)
            + "): check the permissions of the folders above it, or " + otherFolder;
    }
    if (!S_ISDIR(info.st_mode))
        return quoted + " is not a folder: " + otherFolder;
    return std::nullopt;
}

} // namespace

HandoffFiles::HandoffFiles(std::string folder)
    : folder_(FolderOrCurrent(std::move(folder)))
    , lock_(folder_)
    , data_(folder_, kDataName, TemporaryPrefix())
    , flag_(folder_, kFlagName, TemporaryPrefix())
{
}

void HandoffFiles::SetFolder(std::string folder)
{
    Release();
    folder_ = FolderOrCurrent(std::move(folder));
    lock_.SetFolder(folder_);
    data_ = ExchangeFile(folder_, kDataName, TemporaryPrefix());
    flag_ = ExchangeFile(folder_, kFlagName, TemporaryPrefix());
}

// A claim whose folder the path no longer leads to is given up (this
// program's files in it removed) for the folder now at the path. A folder
// that cannot be claimed at all is told as what is wrong with its path,
// where something is.
std::optional<std::string> HandoffFiles::Claim()
{
    pathTrusted_ = false;
    if (lock_.Held() && !lock_.PathLeadsToClaim()) {
        static_cast<void>(RemoveIn(lock_.Handle()));
        Release();
    }
    refusal_.clear();
    folderError_ = 0;
    std::optional<std::string> refusal = lock_.Take();
    if (!refusal)
        return std::nullopt;
    if (lock_.HeldByAnother()) {
        refusal_ = *refusal;
        return refusal;
    }
    folderError_ = lock_.Error();
    if (std::optional<std::string> problem = PathProblem(folder_, voice_))
        return problem;
    return refusal;
}

void HandoffFiles::Release() noexcept
{
    pathWatch_.Stop();
    pathTrusted_ = false;
    lock_.Release();
}

// The host may read mmfile.dat at any moment, so it is replaced whole. The
// flag only says "a new one is there", and the host deletes it: it is raised
// after mmfile.dat is complete (ExchangeFile::Raise says how).
bool HandoffFiles::Write(std::string_view line)
{
    failed_ = nullptr;
    if (!FollowFolder())
        return false;
    record_.assign(line);
    record_.append(kLineEnd);
    const int folderFd = lock_.Handle();
    if (!data_.Replace(folderFd, record_)) {
        failed_ = &data_;
        return false;
    }
    if (!flag_.Raise(folderFd, kFlagRecord)) {
        failed_ = &flag_;
        return false;
    }
    return true;
}

// The host reads the files by their path, and only the claimed folder is
// ever written: where the path no longer leads there (the folder was renamed,
// removed or replaced), this program's files in the claimed one go with the
// claim, and the folder now at the path is claimed instead, when there is one
// and no other mmhook holds it. The path is walked only where the last look
// did not find the way unchanged; the watch is set before the walk, so no
// change after the walk goes unseen.
bool HandoffFiles::FollowFolder()
{
    if (!pathTrusted_ || !lock_.Held()) {
        if (!pathWatch_.Current())
            static_cast<void>(pathWatch_.Watch(folder_));
        if (!lock_.PathLeadsToClaim())
            return !Claim();
    }
    refusal_.clear();
    folderError_ = 0;
    return true;
}

void HandoffFiles::LookAtFolderPath()
{
    pathTrusted_ = lock_.Held() && pathWatch_.Unchanged();
}

std::string HandoffFiles::FailureReason() const
{
    if (!refusal_.empty())
        return refusal_;
    if (folderError_ != 0)
        return "cannot write '" + data_.Path() + "': " + ErrorText(folderError_);
    if (!failed_)
        return {};
    return "cannot write '" + failed_->Path() + "': " + ErrorText(failed_->LastError());
}

int HandoffFiles::FailureError() const
{
    if (!refusal_.empty())
        return 0;
    if (folderError_ != 0)
        return folderError_;
    return failed_ ? failed_->LastError() : 0;
}

// Files in a folder another mmhook holds are its own, and stay; a missing
// folder holds none.
HandoffFiles::Removal HandoffFiles::RemoveAll()
{
    const bool claimedHere = !lock_.Held();
    if (claimedHere && !lock_.TryTake())
        return lock_.HeldByAnother() || lock_.Error() == ENOENT ? Removal::Removed : Removal::Failed;
    const Removal result = RemoveIn(lock_.Handle());
    if (claimedHere)
        lock_.Release();
    return result;
}

// Permission bits do not decide it (root ignores them; a read-only mount or
// an immutable folder refuses root too), so a file is really created, and
// the hand-off files really opened for writing, in the folder claimed (for
// the check alone, if it was not). A folder another mmhook holds is not
// tried: claiming it says so. One that cannot be claimed at all cannot be
// used either.
std::optional<std::string> HandoffFiles::FolderProblem()
{
    if (std::optional<std::string> problem = PathProblem(folder_, voice_))
        return problem;
    const bool claimedHere = !lock_.Held();
    if (claimedHere) {
        if (std::optional<std::string> refusal = lock_.Take())
            return lock_.HeldByAnother() ? std::nullopt : refusal;
    }
    const int folderFd = lock_.Handle();
    const int createError = CreateError(folderFd);
    const bool writable = createError == 0 || BothWritableInPlace(folderFd);
    if (claimedHere)
        lock_.Release();
    if (writable)
        return std::nullopt;
    const std::string quoted = "'" + folder_ + "'";
    const std::string otherFolder = Remedy::OtherFolder(voice_);
    if (createError == EACCES || createError == EPERM)
        return quoted
            + " does not let this user create files: give this user write permission on it, or have writable "
              "mmfile.dat and mmfile.flg put there, or "
            + otherFolder;
    return quoted + " takes no new files (" + ErrorText(createError) + "): " + otherFolder;
}
