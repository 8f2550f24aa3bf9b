#include "pipeline/FolderLock.h"

#include "pipeline/Remedy.h"

#include <ctime>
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
    const std::optional<Claimant> holder = ClaimantOf(folder_);
    const std::string who = holder ? "Another mmhook (" + Describe(*holder) + ")" : "Another mmhook";
    // In the window the user looks for the other one among its windows,
    // every one of which has the same caption; its tip and About box name it.
    const std::string stop = voice_ == Voice::Window && holder
        ? "stop that one (its window's tip and its About box name process " + std::to_string(holder->pid) + ")"
        : "stop it there";
    return who + " already hands off in '" + folder_ + "': " + stop + ", or " + Remedy::OtherFolder(voice_);
}

// The time alone for a claim made today, else with its date; to the minute,
// as a user would say it.
std::string FolderLock::Describe(const Claimant& claimant)
{
    std::string text = "process " + std::to_string(claimant.pid);
    if (!claimant.reads.empty())
        text += ", reading " + claimant.reads;
    if (claimant.since == 0)
        return text;
    const std::time_t now = std::time(nullptr);
    const std::tm today = *std::localtime(&now);
    const std::tm since = *std::localtime(&claimant.since);
    const bool sameDay = since.tm_year == today.tm_year && since.tm_yday == today.tm_yday;
    char clock[32] = {};
    std::strftime(clock, sizeof clock, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &since);
    return text + (claimant.reads.empty() ? ", handing off since " : " since ") + clock;
}

bool FolderLock::Refuse(int error) noexcept
{
    Release();
    heldByAnother_ = error == 0;
    error_ = error;
    return false;
}
