#pragma once

#include "pipeline/Voice.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

// Claims a hand-off folder for this program, so that two of them never
// write or clean up in the same folder. On POSIX systems the claim is a lock
// on a file keyed by the folder's device and inode, in a place every user of
// the machine may lock in (/run/lock, else /tmp), together with flock() on
// the folder itself where the folder allows it: the folder alone cannot be
// locked by a user who may enter it but not list it (a drop box), nor on a
// file system without flock, and an mmhook that locked the folder alone would
// not keep out one that could lock only the key. On Windows it is a named
// kernel object that carries the folder's identity. No file is added to the
// folder, and the system releases the claim when the holder ends, however it
// ends. A folder is claimed with a lock that keeps out every other mmhook on
// the machine, or not at all. The claim is on the folder, not its name:
// Handle() reaches the claimed folder even after it was renamed, and
// PathLeadsToClaim() tells whether its name still leads there.
class FolderLock {
public:
    // Who holds a folder, as the holder leaves it for the next one to read,
    // so that a refusal names an mmhook the user can find among its windows.
    struct Claimant {
        pid_t pid = 0;
        std::string reads; // the source it hands off from; empty where not known
        std::time_t since = 0; // when it claimed the folder; 0 where not known
    };

    // A lock on `folder`, not taken yet.
    explicit FolderLock(std::string folder);
    // Releases the lock if it is held.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock; nothing if it is now held (also when it was held
    // already), else a text naming the folder and why: the process that
    // holds it, or what keeps it from being claimed at all and what to do.
    [[nodiscard]] std::optional<std::string> Take();

    // Takes the lock as Take does; true if it is held now. Allocates nothing.
    [[nodiscard]] bool TryTake() noexcept;

    // Releases the lock; nothing happens if it is not held.
    void Release() noexcept;

    // Claims `folder` from the next Take on; a lock held on the old one is released.
    void SetFolder(std::string folder)
    {
        Release();
        folder_ = std::move(folder);
    }

    // What this holder reads, left with each claim for an mmhook refused
    // the folder to name; a claim already held is not told of the change.
    void SetReads(std::string reads) { reads_ = std::move(reads); }

    // How a refusal names the way to another folder (the command line's by default).
    void SetVoice(Voice voice) { voice_ = voice; }

    // The folder claimed.
    [[nodiscard]] const std::string& Folder() const { return folder_; }

    // True between a successful Take and Release.
    [[nodiscard]] bool Held() const { return held_; }

    // True when the last Take found another mmhook holding the folder.
    [[nodiscard]] bool HeldByAnother() const { return heldByAnother_; }

    // Why the last Take could not claim the folder at all (an errno, such as
    // ENOENT for a missing folder); 0 when it took it or another holds it.
    [[nodiscard]] int Error() const { return error_; }

    // The claimed folder, open for use with openat() and its kind while
    // held; -1 when not held.
    [[nodiscard]] int Handle() const { return fd_; }

    // True while held and the folder's name still leads to the folder
    // claimed: not renamed, removed or replaced since.
    [[nodiscard]] bool PathLeadsToClaim() const;

    // The process that holds a lock on `folder`, as the system tells; nothing
    // if none does or the system does not say.
    [[nodiscard]] static std::optional<pid_t> Holder(const std::string& folder);

    // The holder of `folder` with what it left of itself: its process id,
    // and what it reads and since when where it could leave that (another
    // user's mmhook may not be able to); nothing if none holds it or the
    // system does not say who.
    [[nodiscard]] static std::optional<Claimant> ClaimantOf(const std::string& folder);

    // This holder as the next one would find it; nothing while not held.
    [[nodiscard]] std::optional<Claimant> Self() const;

    // A claimant in the words both a refusal and the holder's own window
    // use, such as "process 30294, reading /dev/ttyUSB0 since 12:03", so
    // that the one can be matched to the other.
    [[nodiscard]] static std::string Describe(const Claimant& claimant);

private:
    // Gives up a take that failed for `error`, keeping the reason for Take's text.
    bool Refuse(int error) noexcept;
    // The text for a folder that could not be claimed at all.
    [[nodiscard]] std::string Unclaimable() const;
    // Leaves this holder's process id, what it reads and since when where the
    // next one can find it; a claim stands without it.
    void LeaveNote() noexcept;

    std::string folder_;
    int fd_ = -1;
    bool held_ = false;
    bool heldByAnother_ = false;
    int error_ = 0;
    bool keyFailed_ = false; // the keyed lock, not the folder, could not be had
    std::uint64_t device_ = 0; // the claimed folder, as the system names it
    std::uint64_t inode_ = 0;
    int key_ = -1; // the lock file keyed by the folder's identity (POSIX)
    void* claim_ = nullptr; // the system's own claim object, where it is not the folder's handle (Windows)
    void* note_ = nullptr; // where the holder's process id is noted for the next one (Windows)
    Voice voice_ = Voice::CommandLine;
    std::string reads_;
    std::time_t since_ = 0;
};
