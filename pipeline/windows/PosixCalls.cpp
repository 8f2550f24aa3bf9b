#include "pipeline/windows/posix/PosixCalls.h"
#include "pipeline/windows/posix/dirent.h"

#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// How long a replace waits, in all, for a reader that holds the target: a map
// that reads the file closes it within a few milliseconds, and the caller is
// the thread that runs the program's events.
constexpr auto kReplaceWindow = std::chrono::milliseconds(20);

// Statuses of the native file calls, as documented for NtCreateFile.
constexpr NTSTATUS kInvalidHandle = static_cast<NTSTATUS>(0xC0000008); // STATUS_INVALID_HANDLE
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034); // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022); // STATUS_ACCESS_DENIED
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043); // STATUS_SHARING_VIOLATION
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056); // STATUS_DELETE_PENDING

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

int FailWithStatus(NTSTATUS status)
{
    return FailWith(::RtlNtStatusToDosError(status));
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

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Opens `name` in the folder `folderFd` through the folder's own handle, so
// that it is looked up in that folder whatever path leads there meanwhile;
// "." is the folder itself. The system's status: the handle is set on success.
NTSTATUS OpenAt(HANDLE& file, int folderFd, const char* name, ACCESS_MASK access, ULONG disposition, ULONG options)
{
    file = INVALID_HANDLE_VALUE;
    const HANDLE folder = HandleOf(folderFd);
    if (folder == INVALID_HANDLE_VALUE)
        return kInvalidHandle;
    std::wstring relative = std::strcmp(name, ".") == 0 ? std::wstring() : Wide(name);
    if (relative.empty() && std::strcmp(name, ".") != 0)
        return kNameNotFound;
    const auto bytes = static_cast<USHORT>(relative.size() * sizeof(wchar_t));
    UNICODE_STRING objectName {bytes, bytes, relative.data()};
    OBJECT_ATTRIBUTES attributes {};
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io {};
    HANDLE opened = nullptr;
    const NTSTATUS status = ::NtCreateFile(&opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io,
                                           nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status))
        file = opened;
    return status;
}

ULONG Disposition(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return FILE_CREATE;
    if ((flags & O_CREAT) && (flags & O_TRUNC))
        return FILE_OVERWRITE_IF;
    if (flags & O_CREAT)
        return FILE_OPEN_IF;
    if (flags & O_TRUNC)
        return FILE_OVERWRITE;
    return FILE_OPEN;
}

ACCESS_MASK Access(int flags)
{
    if (flags & O_RDWR)
        return GENERIC_READ | GENERIC_WRITE;
    if (flags & O_WRONLY)
        return GENERIC_WRITE;
    return GENERIC_READ;
}

ULONG Options(int flags)
{
    ULONG options = (flags & O_DIRECTORY) ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
    if (flags & O_NOFOLLOW)
        options |= FILE_OPEN_REPARSE_POINT;
    return options;
}

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// FileRenameInformationEx and its flags, as documented for NtSetInformationFile.
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// Moves the open `file` to `name` in `folder`, replacing what stands there.
// `how` is FileRenameInformation, whose ReplaceIfExists takes the place of
// FileRenameInformationEx's flags.
NTSTATUS MoveTo(HANDLE file, HANDLE folder, const std::wstring& name, FILE_INFORMATION_CLASS how, ULONG flags)
{
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    IO_STATUS_BLOCK io {};
    return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), how);
}

// Replaces the target; with POSIX semantics (Windows 10 1607 and later) also
// one a reader holds with delete sharing: the reader keeps the old file, the
// next open finds the new one. The status of the plain replace.
NTSTATUS Replace(HANDLE file, HANDLE folder, const std::wstring& name)
{
    const NTSTATUS status = MoveTo(file, folder, name, FileRenameInformation, kRenameReplaceIfExists);
    if (NT_SUCCESS(status))
        return status;
    const NTSTATUS posix
        = MoveTo(file, folder, name, kFileRenameInformationEx, kRenameReplaceIfExists | kRenamePosixSemantics);
    return NT_SUCCESS(posix) ? posix : status;
}

// Whether a replace refused with `status` may succeed soon: the target may be
// only held for now, open in a reader or being deleted (the same status also
// tells a refusal for good).
bool MayBeHeld(NTSTATUS status)
{
    return status == kAccessDenied || status == kSharingViolation || status == kDeletePending;
}

// Whether `name` in `folderFd`, which could not be replaced, is held by a
// reader rather than closed to this user: asking for delete access alone, a
// reader that does not share deletion refuses it, and the system refuses it
// to a user who may not replace the file. Asked only once the wait is over,
// since the file is held meanwhile.
bool HeldByReader(int folderFd, const char* name)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS status = OpenAt(file, folderFd, name, DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    return status != kAccessDenied;
}

// Moves the open `file` over `to` in `toFolderFd`; where the target is held
// (a reader has it open, or it is being deleted), tries again until
// kReplaceWindow has passed. 0, or the errno: EBUSY where a reader held it
// throughout.
int ReplaceHeld(HANDLE file, int toFolderFd, const char* to)
{
    const HANDLE folder = HandleOf(toFolderFd);
    if (folder == INVALID_HANDLE_VALUE)
        return EBADF;
    const std::wstring name = Wide(to);
    const auto deadline = std::chrono::steady_clock::now() + kReplaceWindow;
    for (;;) {
        const NTSTATUS status = Replace(file, folder, name);
        if (NT_SUCCESS(status))
            return 0;
        if (!MayBeHeld(status))
            return ErrnoOf(::RtlNtStatusToDosError(status));
        if (std::chrono::steady_clock::now() >= deadline)
            return HeldByReader(toFolderFd, to) ? EBUSY : EACCES;
        ::Sleep(1);
    }
}

void Describe(struct stat* info, DWORD attributes, unsigned long long size, unsigned links, bool followLinks)
{
    std::memset(info, 0, sizeof *info);
    if (!followLinks && IsLink(attributes))
        info->st_mode = S_IFLNK;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        info->st_mode = S_IFDIR;
    else
        info->st_mode = S_IFREG;
    info->st_nlink = static_cast<decltype(info->st_nlink)>(links);
    info->st_size = static_cast<decltype(info->st_size)>(size);
}

unsigned long long SizeOf(DWORD high, DWORD low)
{
    return (static_cast<unsigned long long>(high) << 32) | low;
}

int StatPath(const std::wstring& path, struct stat* info, bool followLinks)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return FailWith(::GetLastError());
    Describe(info, data.dwFileAttributes, SizeOf(data.nFileSizeHigh, data.nFileSizeLow), 1, followLinks);
    return 0;
}

} // namespace

int openat(int folderFd, const char* name, int flags, ...)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS status = OpenAt(handle, folderFd, name, Access(flags), Disposition(flags), Options(flags));
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    if (flags & O_NOFOLLOW) {
        BY_HANDLE_FILE_INFORMATION info {};
        const bool known = ::GetFileInformationByHandle(handle, &info);
        const DWORD error = ::GetLastError();
        if (!known || IsLink(info.dwFileAttributes)) {
            ::CloseHandle(handle);
            return known ? Fail(ELOOP) : FailWith(error);
        }
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (flags & (O_WRONLY | O_RDWR)) ? 0 : _O_RDONLY);
    if (fd < 0)
        ::CloseHandle(handle);
    return fd;
}

// The file moved is opened by its folder's handle and renamed by the target
// folder's, so neither is found by a path. The handle it is moved by is
// closed the moment it is in place: a reader that deletes the new name while
// it is still open here would find it standing until then, and deleting it
// again is refused.
int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS status = OpenAt(file, fromFolderFd, from, DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    const int error = ReplaceHeld(file, toFolderFd, to);
    ::CloseHandle(file);
    return error == 0 ? 0 : Fail(error);
}

int unlinkat(int folderFd, const char* name, int flags)
{
    const ULONG kind = (flags & AT_REMOVEDIR) ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS status = OpenAt(file, folderFd, name, DELETE, FILE_OPEN, kind | FILE_OPEN_REPARSE_POINT);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    FILE_DISPOSITION_INFO disposition {TRUE};
    const bool deleted = ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return deleted ? 0 : FailWith(error);
}

int fstatat(int folderFd, const char* name, struct stat* info, int flags)
{
    const bool followLinks = !(flags & AT_SYMLINK_NOFOLLOW);
    HANDLE file = INVALID_HANDLE_VALUE;
    const NTSTATUS status
        = OpenAt(file, folderFd, name, FILE_READ_ATTRIBUTES, FILE_OPEN, followLinks ? 0 : FILE_OPEN_REPARSE_POINT);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    BY_HANDLE_FILE_INFORMATION data {};
    const bool known = ::GetFileInformationByHandle(file, &data);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!known)
        return FailWith(error);
    Describe(info, data.dwFileAttributes, SizeOf(data.nFileSizeHigh, data.nFileSizeLow), data.nNumberOfLinks,
             followLinks);
    return 0;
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

void Add(DIR& dir, const FILE_ID_BOTH_DIR_INFO& found)
{
    const std::wstring wide(found.FileName, found.FileNameLength / sizeof(wchar_t));
    const std::string name = Utf8(wide.c_str());
    dirent entry {};
    if (name.empty() || name.size() >= sizeof entry.d_name)
        return;
    std::memcpy(entry.d_name, name.c_str(), name.size() + 1);
    dir.entries.push_back(entry);
}

// Read through the folder's handle, from the start each time.
bool List(DIR& dir)
{
    const HANDLE folder = HandleOf(dir.folderFd);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG)); // aligned as the records need
    const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    dir.entries.clear();
    dir.next = 0;
    for (auto how = FileIdBothDirectoryRestartInfo; ::GetFileInformationByHandleEx(folder, how, buffer.data(), bytes);
         how = FileIdBothDirectoryInfo) {
        const char* record = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto& found = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            Add(dir, found);
            if (found.NextEntryOffset == 0)
                break;
            record += found.NextEntryOffset;
        }
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND;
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
