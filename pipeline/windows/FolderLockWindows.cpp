#include "pipeline/FolderLock.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

std::wstring Wide(const std::string& text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// A handle to the folder itself, which may be renamed or deleted while held.
HANDLE OpenFolder(const std::string& folder)
{
    return ::CreateFileW(Wide(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};

bool IdentityOf(HANDLE folder, Identity& identity)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool IdentityOf(const std::string& folder, Identity& identity)
{
    const HANDLE handle = OpenFolder(folder);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = IdentityOf(handle, identity);
    ::CloseHandle(handle);
    return known;
}

// The claim's name: the folder by volume and file index, so that every name
// and path of one folder meets one claim, and nothing is added to the folder.
// Its content is the holder's process id, for the message to the next one.
std::wstring ClaimName(const Identity& identity)
{
    wchar_t name[96];
    ::swprintf(name, sizeof name / sizeof name[0], L"Local\\mmhook-folder-%08llx-%016llx",
               static_cast<unsigned long long>(identity.volume), static_cast<unsigned long long>(identity.index));
    return name;
}

int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

} // namespace

// A folder that cannot be opened or named counts as held, as one that cannot
// be locked does elsewhere: nothing can claim it, so nothing is refused.
bool FolderLock::TryTake() noexcept
{
    if (held_)
        return true;
    const HANDLE folder = OpenFolder(folder_);
    Identity identity;
    if (folder == INVALID_HANDLE_VALUE || !IdentityOf(folder, identity)) {
        openError_ = folder == INVALID_HANDLE_VALUE ? ErrnoOf(::GetLastError()) : ENOTDIR;
        if (folder != INVALID_HANDLE_VALUE)
            ::CloseHandle(folder);
        held_ = true;
        return true;
    }
    const HANDLE claim = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                              ClaimName(identity).c_str());
    if (claim && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        ::CloseHandle(folder);
        return false;
    }
    if (claim) {
        if (void* view = ::MapViewOfFile(claim, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
            *static_cast<volatile DWORD*>(view) = ::GetCurrentProcessId();
            ::UnmapViewOfFile(view);
        }
    }
    claim_ = claim;
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY);
    if (fd_ < 0)
        ::CloseHandle(folder);
    openError_ = fd_ < 0 ? EIO : 0;
    device_ = identity.volume;
    inode_ = identity.index;
    held_ = true;
    return true;
}

bool FolderLock::PathLeadsToClaim() const
{
    Identity identity;
    return held_ && fd_ >= 0 && IdentityOf(folder_, identity) && identity.volume == device_ && identity.index == inode_;
}

void FolderLock::Release() noexcept
{
    if (fd_ >= 0)
        ::_close(fd_);
    if (claim_)
        ::CloseHandle(static_cast<HANDLE>(claim_));
    fd_ = -1;
    claim_ = nullptr;
    held_ = false;
}

std::optional<pid_t> FolderLock::Holder(const std::string& folder)
{
    Identity identity;
    if (!IdentityOf(folder, identity))
        return std::nullopt;
    const HANDLE claim = ::OpenFileMappingW(FILE_MAP_READ, FALSE, ClaimName(identity).c_str());
    if (!claim)
        return std::nullopt;
    DWORD pid = 0;
    if (const void* view = ::MapViewOfFile(claim, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
        pid = *static_cast<const volatile DWORD*>(view);
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(claim);
    return pid != 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}
