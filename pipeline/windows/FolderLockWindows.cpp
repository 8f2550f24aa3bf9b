#include "pipeline/FolderLock.h"

#include "pipeline/Remedy.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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
// One that may be entered but not listed (a drop box) is still reached, by
// a handle that may read its attributes alone.
HANDLE OpenFolder(const std::string& folder)
{
    const std::wstring path = Wide(folder);
    const auto openWith = [&path](DWORD access) {
        return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    const HANDLE listable = openWith(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
    if (listable != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED)
        return listable;
    return openWith(FILE_READ_ATTRIBUTES);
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

// `prefix` and the folder by volume and file index, so that every name and
// path of one folder meets one object, and nothing is added to the folder.
std::wstring NameFor(const wchar_t* prefix, const Identity& identity)
{
    wchar_t name[96];
    ::swprintf(name, sizeof name / sizeof name[0], L"%ls-%08llx-%016llx", prefix,
               static_cast<unsigned long long>(identity.volume), static_cast<unsigned long long>(identity.index));
    return name;
}

// The claim is a mutex in the namespace every session shares, so that an
// mmhook in any session of the machine (a service, another user logged on)
// meets it; any user may make a mutex there, where a file mapping there needs
// a privilege normal users lack.
std::wstring ClaimName(const Identity& identity)
{
    return NameFor(L"Global\\mmhook-folder", identity);
}

// The holder's process id, for the message to the next one, is noted in a
// file mapping in the holder's own session (a file mapping, for the reason
// above): an mmhook in another session is refused without it.
std::wstring NoteName(const Identity& identity)
{
    return NameFor(L"Local\\mmhook-holder", identity);
}

// The note of this process's id; nothing where it cannot be made, since the
// claim stands without it.
HANDLE Note(const Identity& identity)
{
    const HANDLE note = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                             NoteName(identity).c_str());
    if (!note)
        return nullptr;
    if (void* view = ::MapViewOfFile(note, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
        *static_cast<volatile DWORD*>(view) = ::GetCurrentProcessId();
        ::UnmapViewOfFile(view);
    }
    return note;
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

// A folder is claimed with its claim object or not at all: one that cannot
// be opened or named, or whose claim object cannot be made, is refused.
bool FolderLock::TryTake() noexcept
{
    if (held_)
        return true;
    keyFailed_ = false;
    const HANDLE folder = OpenFolder(folder_);
    if (folder == INVALID_HANDLE_VALUE)
        return Refuse(ErrnoOf(::GetLastError()));
    Identity identity;
    if (!IdentityOf(folder, identity)) {
        ::CloseHandle(folder);
        return Refuse(ENOTDIR);
    }
    const HANDLE claim = ::CreateMutexW(nullptr, FALSE, ClaimName(identity).c_str());
    const DWORD claimError = ::GetLastError();
    if (!claim || claimError == ERROR_ALREADY_EXISTS) {
        if (claim)
            ::CloseHandle(claim);
        ::CloseHandle(folder);
        // A claim object another user made is there, but closed to this one.
        return Refuse(claim || claimError == ERROR_ACCESS_DENIED ? 0 : ErrnoOf(claimError));
    }
    claim_ = claim;
    note_ = Note(identity);
    fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), _O_RDONLY);
    if (fd_ < 0) {
        ::CloseHandle(folder);
        return Refuse(EIO);
    }
    device_ = identity.volume;
    inode_ = identity.index;
    since_ = std::time(nullptr);
    held_ = true;
    heldByAnother_ = false;
    error_ = 0;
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
    if (note_)
        ::CloseHandle(static_cast<HANDLE>(note_));
    fd_ = -1;
    claim_ = nullptr;
    note_ = nullptr;
    held_ = false;
}

std::optional<pid_t> FolderLock::Holder(const std::string& folder)
{
    Identity identity;
    if (!IdentityOf(folder, identity))
        return std::nullopt;
    const HANDLE note = ::OpenFileMappingW(FILE_MAP_READ, FALSE, NoteName(identity).c_str());
    if (!note)
        return std::nullopt;
    DWORD pid = 0;
    if (const void* view = ::MapViewOfFile(note, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
        pid = *static_cast<const volatile DWORD*>(view);
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(note);
    return pid != 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

std::optional<FolderLock::Claimant> FolderLock::Self() const
{
    if (!held_)
        return std::nullopt;
    return Claimant {static_cast<pid_t>(::GetCurrentProcessId()), reads_, since_};
}

// The note here holds the process id alone.
std::optional<FolderLock::Claimant> FolderLock::ClaimantOf(const std::string& folder)
{
    const std::optional<pid_t> holder = Holder(folder);
    if (!holder)
        return std::nullopt;
    return Claimant {*holder, {}, 0};
}

std::string FolderLock::Unclaimable() const
{
    return "'" + folder_ + "' cannot be claimed (" + std::strerror(error_) + "): " + Remedy::OtherFolder(voice_);
}
