#include "pipeline/windows/posix/PosixCalls.h"
#include "pipeline/windows/posix/dirent.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// How long a replace waits for a reader that holds the target without delete
// sharing: a map that reads the file closes it within a few milliseconds.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplacePauseMs = 2;

int Fail(int error)
{
    errno = error;
    return -1;
}

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    default:
        return EIO;
    }
}

int FailWith(DWORD error)
{
    return Fail(ErrnoOf(error));
}

std::wstring Wide(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

std::string Utf8(const wchar_t* text)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

// The folder behind a descriptor, as a path that reaches it however long.
std::wstring FolderOf(int folderFd)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(folderFd));
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

// `name` in the folder `folderFd`; empty (errno set) where the folder is unknown.
std::wstring PathAt(int folderFd, const char* name)
{
    std::wstring folder = FolderOf(folderFd);
    if (folder.empty()) {
        errno = EBADF;
        return {};
    }
    if (std::strcmp(name, ".") == 0)
        return folder;
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder + Wide(name);
}

DWORD Disposition(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return CREATE_NEW;
    if ((flags & O_CREAT) && (flags & O_TRUNC))
        return CREATE_ALWAYS;
    if (flags & O_CREAT)
        return OPEN_ALWAYS;
    if (flags & O_TRUNC)
        return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

DWORD Access(int flags)
{
    if (flags & O_RDWR)
        return GENERIC_READ | GENERIC_WRITE;
    if (flags & O_WRONLY)
        return GENERIC_WRITE;
    return GENERIC_READ;
}

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Replaces `target` with `source` the way POSIX does, even while a reader
// holds the target open with delete sharing: the reader keeps the old file,
// the next open finds the new one. Windows 10 (1607) and later do this; false
// where the system cannot.
// FileRenameInfoEx, which MinGW-w64 names only for builds aimed at Windows 10.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool ReplaceUnderReaders(const std::wstring& source, const std::wstring& target)
{
    // The call takes the system's own form of the path: \?\C:\... becomes \??\C:\...
    std::wstring name = target;
    if (name.starts_with(L"\\\\?\\"))
        name[1] = L'?';
    const HANDLE file
        = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    std::memcpy(buffer.data(), &flags, sizeof flags); // the Flags that share ReplaceIfExists's place
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    const bool renamed
        = ::SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
    ::CloseHandle(file);
    return renamed;
}

} // namespace

int openat(int folderFd, const char* name, int flags, ...)
{
    const std::wstring path = PathAt(folderFd, name);
    if (path.empty())
        return -1;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (flags & O_DIRECTORY)
        attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    if (flags & O_NOFOLLOW)
        attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle
        = ::CreateFileW(path.c_str(), Access(flags), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        Disposition(flags), attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FailWith(::GetLastError());
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        return FailWith(error);
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    int refusal = 0;
    if ((flags & O_NOFOLLOW) && IsLink(info.dwFileAttributes))
        refusal = ELOOP;
    else if ((flags & O_DIRECTORY) && !folder)
        refusal = ENOTDIR;
    else if (!(flags & O_DIRECTORY) && folder)
        refusal = EISDIR;
    if (refusal != 0) {
        ::CloseHandle(handle);
        return Fail(refusal);
    }
    // A file written in place (where it could not be replaced) is locked
    // whole until it is closed: a reader that comes meanwhile gets a failed
    // read, to try again, never a line cut short or with another's tail.
    if ((flags & O_WRONLY) && !(flags & O_EXCL)) {
        OVERLAPPED whole {};
        ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (flags & (O_WRONLY | O_RDWR)) ? 0 : _O_RDONLY);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to)
{
    const std::wstring source = PathAt(fromFolderFd, from);
    const std::wstring target = PathAt(toFolderFd, to);
    if (source.empty() || target.empty())
        return -1;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        if (ReplaceUnderReaders(source, target))
            return 0;
        ::Sleep(kReplacePauseMs);
    }
    return FailWith(error);
}

int unlinkat(int folderFd, const char* name, int flags)
{
    const std::wstring path = PathAt(folderFd, name);
    if (path.empty())
        return -1;
    const BOOL removed = (flags & AT_REMOVEDIR) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    return removed ? 0 : FailWith(::GetLastError());
}

namespace {

int StatPath(const std::wstring& path, struct stat* info, bool followLinks)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return FailWith(::GetLastError());
    std::memset(info, 0, sizeof *info);
    if (!followLinks && IsLink(data.dwFileAttributes))
        info->st_mode = S_IFLNK;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info->st_mode = S_IFDIR;
    else
        info->st_mode = S_IFREG;
    info->st_nlink = 1;
    info->st_size = static_cast<decltype(info->st_size)>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32)
                                                         | data.nFileSizeLow);
    return 0;
}

} // namespace

int fstatat(int folderFd, const char* name, struct stat* info, int flags)
{
    const std::wstring path = PathAt(folderFd, name);
    return path.empty() ? -1 : StatPath(path, info, !(flags & AT_SYMLINK_NOFOLLOW));
}

int lstat(const char* path, struct stat* info)
{
    return StatPath(Wide(path), info, false);
}

char* mkdtemp(char* pattern)
{
    const std::size_t length = std::strlen(pattern);
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long seed = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            pattern[i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        if (::CreateDirectoryW(Wide(pattern).c_str(), nullptr))
            return pattern;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOf(::GetLastError());
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

int kill(pid_t pid, int signalNumber)
{
    if (signalNumber != 0)
        return Fail(EINVAL);
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Fail(EPERM) : Fail(ESRCH);
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended ? Fail(ESRCH) : 0;
}

// A listing is taken whole when the folder is opened or rewound: the
// hand-off folder holds few names, and removing some while listing must
// neither skip nor repeat any.
struct DIR {
    int folderFd = -1;
    std::vector<dirent> entries;
    std::size_t next = 0;
};

namespace {

bool List(DIR& dir)
{
    const std::wstring folder = FolderOf(dir.folderFd);
    if (folder.empty())
        return false;
    WIN32_FIND_DATAW found {};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    dir.entries.clear();
    do {
        const std::string name = Utf8(found.cFileName);
        dirent entry {};
        if (name.empty() || name.size() >= sizeof entry.d_name)
            continue;
        std::memcpy(entry.d_name, name.c_str(), name.size() + 1);
        dir.entries.push_back(entry);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    dir.next = 0;
    return true;
}

} // namespace

DIR* fdopendir(int folderFd)
{
    auto* dir = new DIR;
    dir->folderFd = folderFd;
    if (!List(*dir)) {
        delete dir;
        errno = EACCES;
        return nullptr;
    }
    return dir;
}

dirent* readdir(DIR* dir)
{
    return dir->next < dir->entries.size() ? &dir->entries[dir->next++] : nullptr;
}

void rewinddir(DIR* dir)
{
    if (!List(*dir))
        dir->entries.clear();
}

int dirfd(DIR* dir)
{
    return dir->folderFd;
}

int closedir(DIR* dir)
{
    const int closed = ::_close(dir->folderFd);
    delete dir;
    return closed;
}
