#include "pipeline/HandoffFiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFlagRecord = "x\r\n";
constexpr std::string_view kStem = "mmfile";

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The folder as given, "." for none.
std::string FolderOrCurrent(std::string folder)
{
    return folder.empty() ? std::string(".") : std::move(folder);
}

// Temporary files are "mmfile.<pid>.<n>.tmp": the name matches "mmfile.*", so
// a stop cleans up after a crash, and the pid keeps two programs apart.
std::string TemporaryPrefix(const std::string& folder)
{
    return folder + "/mmfile." + std::to_string(::getpid()) + ".";
}

} // namespace

HandoffFiles::HandoffFiles(std::string folder)
    : folder_(FolderOrCurrent(std::move(folder)))
    , data_(folder_, "mmfile.dat", TemporaryPrefix(folder_))
    , flag_(folder_, "mmfile.flg", TemporaryPrefix(folder_))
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
    return data_.Replace(record_) && (flag_.Overwrite(kFlagRecord) || flag_.Replace(kFlagRecord));
}

bool HandoffFiles::MatchesPattern(std::string_view name)
{
    if (name.size() < kStem.size())
        return false;
    for (std::size_t i = 0; i < kStem.size(); ++i) {
        if (Lower(name[i]) != kStem[i])
            return false;
    }
    return name.size() == kStem.size() || name[kStem.size()] == '.';
}

bool HandoffFiles::RemoveAll() const
{
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir)
        return false;
    const int dirFd = ::dirfd(dir);
    bool allRemoved = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (!MatchesPattern(entry->d_name))
            continue;
        struct stat info { };
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            allRemoved = false;
            continue;
        }
        // Only plain files and links: a link goes, never what it points to.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno != ENOENT)
            allRemoved = false;
    }
    ::closedir(dir);
    return allRemoved;
}
