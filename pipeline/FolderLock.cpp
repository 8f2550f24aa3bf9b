#include "pipeline/FolderLock.h"

#include "pipeline/Remedy.h"

#include <string>

// What claims and releases the folder is each system's own
// (FolderLockPosix.cpp, windows/FolderLockWindows.cpp); this is common.

FolderLock::FolderLock(std::string folder)
    : folder_(std::move(folder))
{
}

FolderLock::~FolderLock()
{
    Release();
}

// The lock belongs to this object's open folder, not to the process: a
// second FolderLock on the same folder, even in this process, is refused.
std::optional<std::string> FolderLock::Take()
{
    if (TryTake())
        return std::nullopt;
    if (!heldByAnother_)
        return Unclaimable();
    const std::optional<pid_t> holder = Holder(folder_);
    const std::string who = holder ? "Another mmhook (process " + std::to_string(*holder) + ")" : "Another mmhook";
    return who + " already hands off in '" + folder_ + "': stop it there, or " + Remedy::OtherFolder(voice_);
}

bool FolderLock::Refuse(int error) noexcept
{
    Release();
    heldByAnother_ = error == 0;
    error_ = error;
    return false;
}
