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

// Writes `data` to an open file and closes it; false if either step failed.
bool WriteAndClose(int fd, std::string_view data)
{
    const bool written = WriteAll(fd, data);
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

HandoffFiles::HandoffFiles(std::string folder)
    : folder_(folder.empty() ? std::string(".") : std::move(folder))
{
    const std::string base = folder_ + "/";
    dataPath_ = base + "mmfile.dat";
    flagPath_ = base + "mmfile.flg";
    // The temporary name matches "mmfile.*" too, so a stop cleans up after a crash.
    temporaryPrefix_ = base + "mmfile." + std::to_string(::getpid()) + ".";
}

bool HandoffFiles::Write(std::string_view line)
{
    return ReplaceDataFile(line) && WriteFlagFile();
}

// The host may read mmfile.dat at any moment, so it must never see the file
// empty or half written: the new content goes to a temporary file in the same
// folder, which rename() then puts in place in one step. No fsync: the host
// reads on this machine, and a hand-off's latency matters more than a power cut.
bool HandoffFiles::ReplaceDataFile(std::string_view line)
{
    std::string temporaryPath;
    const int fd = CreateTemporary(temporaryPath);
    if (fd < 0)
        return false;
    record_.assign(line);
    record_.append(kLineEnd);
    if (WriteAndClose(fd, record_) && ::rename(temporaryPath.c_str(), dataPath_.c_str()) == 0)
        return true;
    ::unlink(temporaryPath.c_str());
    return false;
}

int HandoffFiles::CreateTemporary(std::string& path)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        path = temporaryPrefix_ + std::to_string(temporaryCounter_++) + ".tmp";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool HandoffFiles::WriteFlagFile() const
{
    const int fd = ::open(flagPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd >= 0 && WriteAndClose(fd, kFlagRecord);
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
