#include "comm/PortControl.h"

#include "comm/CommError.h"
#include "comm/CommPort.h"

// The folder is claimed and checked before the port opens, so a refusal
// leaves the port closed and another instance's files alone. A folder that
// cannot be claimed at all (missing, say) is unusable, not taken.
void PortControl::Start()
{
    if (const std::optional<std::string> refusal = files_.Claim())
        throw CommError(files_.HeldByAnother() ? CommError::FolderTaken : CommError::FolderUnusable, *refusal);
    if (const std::optional<std::string> problem = files_.FolderProblem())
        throw CommError(CommError::FolderUnusable, *problem);
    port_.SetInputLen(1);
    port_.SetRThreshold(1);
    port_.SetPortOpen(true);
}

std::optional<std::string> PortControl::Claim()
{
    std::optional<std::string> refusal = files_.Claim();
    if (refusal && !files_.HeldByAnother())
        return std::nullopt;
    return refusal;
}

HandoffFiles::Removal PortControl::Stop() noexcept
{
    const HandoffFiles::Removal removal = Close();
    files_.Release();
    return removal;
}

// Best effort: the window closes regardless, and the next Stop tries again.
HandoffFiles::Removal PortControl::Close() noexcept
{
    port_.SetPortOpen(false);
    return files_.RemoveAll();
}
