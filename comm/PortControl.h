#pragma once

#include "pipeline/HandoffFiles.h"

class CommPort;

// Opens the port for "Go" and closes it for "Stop" and for the window closing;
// closing also removes the hand-off files, so the host never takes a position
// from a receiver that is no longer being read. The hand-off folder is
// claimed before the port opens, so that a second mmhook on it is refused and
// never removes this one's files; whoever drives the port gives the claim up
// (Release) once the port is no longer wanted.
class PortControl {
public:
    // Control of `port`, cleaning up `files` on stop.
    PortControl(CommPort& port, HandoffFiles& files)
        : port_(port)
        , files_(files)
    {
    }

    // Claims the folder, checks that hand-offs can be written there, then
    // opens the port, taking one character per notification as soon as one
    // waits. Raises CommError: FolderTaken (another mmhook holds the folder),
    // FolderUnusable, or the port's own error. The claim stays either way.
    void Start();

    // Closes the port, removes the hand-off files (also those an earlier run
    // left, when the port was never opened) and gives the folder up. Where
    // another mmhook holds the folder no file is touched and the result is
    // Removed: those files are that one's. Never raises.
    HandoffFiles::Removal Stop() noexcept;

    // As Stop, but keeps the claim as it is.
    HandoffFiles::Removal Close() noexcept;

    // Gives the folder up.
    void Release() noexcept { files_.Release(); }

    // Claims the folder; nothing if it is claimed now, or if it cannot be
    // claimed at all (such as a missing folder, which Start refuses as
    // unusable), else who holds it.
    [[nodiscard]] std::optional<std::string> Claim();

    // True while the folder is claimed.
    [[nodiscard]] bool FolderClaimed() const { return files_.Claimed(); }

private:
    CommPort& port_;
    HandoffFiles& files_;
};
