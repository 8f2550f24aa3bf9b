#pragma once

#include "pipeline/FolderLock.h"
#include "pipeline/HandoffFiles.h"

class CommPort;

// Opens the port for "Go" and closes it for "Stop" and for the window closing;
// closing also removes the hand-off files, so the host never takes a position
// from a receiver that is no longer being read. While the port is open the
// hand-off folder is claimed, so that a second mmhook on it is refused and
// never removes this one's files.
class PortControl {
public:
    // Control of `port`, cleaning up `files` on stop.
    PortControl(CommPort& port, HandoffFiles& files)
        : port_(port)
        , files_(files)
        , lock_(files.Folder())
    {
    }

    // Checks that hand-offs can be written in the folder, claims it, then
    // opens the port, taking one character per notification as soon as one
    // waits. Raises CommError: FolderUnusable, FolderTaken (another mmhook
    // holds the folder), or the port's own error; the folder stays unclaimed
    // unless it was claimed already.
    void Start();

    // Closes the port, removes the hand-off files and gives the folder up.
    // Without the folder claimed (never started, or refused) no file is
    // touched and the result is Removed. Never raises.
    HandoffFiles::Removal Stop() noexcept;

    // As Stop, but keeps the folder claimed: for a port lost while a new
    // attempt to open it is coming.
    HandoffFiles::Removal Close() noexcept;

    // True while the folder is claimed.
    [[nodiscard]] bool FolderClaimed() const { return lock_.Held(); }

private:
    CommPort& port_;
    HandoffFiles& files_;
    FolderLock lock_;
};
