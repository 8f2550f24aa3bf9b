#include "comm/PortControl.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"

// The folder is checked and claimed before the port opens, so a refusal
// leaves the port closed and another instance's files alone. The files may
// have moved to another folder since the last claim was given up.
void PortControl::Start()
{
    if (!lock_.Held() && lock_.Folder() != files_.Folder())
        lock_.SetFolder(files_.Folder());
    if (const std::optional<std::string> problem = files_.FolderProblem())
        throw CommError(CommError::FolderUnusable, *problem);
    const bool claimedBefore = lock_.Held();
    if (const std::optional<std::string> taken = lock_.Take())
        throw CommError(CommError::FolderTaken, *taken);
    try {
        port_.SetInputLen(1);
        port_.SetRThreshold(1);
        port_.SetPortOpen(true);
    } catch (...) {
        if (!claimedBefore)
            lock_.Release();
        throw;
    }
}

HandoffFiles::Removal PortControl::Stop() noexcept
{
    const HandoffFiles::Removal removal = Close();
    lock_.Release();
    return removal;
}

// Best effort: the window closes regardless, and the next Stop tries again.
// Files in a folder another mmhook holds are its own and stay; a free folder
// is claimed first, so that none starts there while its files go.
HandoffFiles::Removal PortControl::Close() noexcept
{
    port_.SetPortOpen(false);
    if (!lock_.TryTake())
        return HandoffFiles::Removal::Removed;
    return files_.RemoveAll();
}
