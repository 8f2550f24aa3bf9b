#pragma once

#include "pipeline/Voice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

// Claims a hand-off folder for this program, so that two of them never
// write or clean up in the same folder. The lock is flock() on the folder
// itself (on Windows, a named kernel object that carries the folder's
// identity): no file is added to the folder, any user who may read the folder
// can take it, and the system releases it when the holder ends, however it
// ends. The claim is on the folder, not its name: Handle() reaches the
// claimed folder even after it was renamed, and PathLeadsToClaim() tells
// whether its name still leads there.
class FolderLock {
public:
    // A lock on `folder`, not taken yet.
    explicit FolderLock(std::string folder);
    // Releases the lock if it is held.
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock; nothing if it is now held (also when it was held
    // already), else a text naming the folder and the process that holds
    // it. A folder that cannot be opened or locked at all (no read
    // permission, a network file system without flock) counts as held:
    // nothing can claim it, so nothing is refused.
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

    // How a refusal names the way to another folder (the command line's by default).
    void SetVoice(Voice voice) { voice_ = voice; }

    // The folder claimed.
    [[nodiscard]] const std::string& Folder() const { return folder_; }

    // True between a successful Take and Release.
    [[nodiscard]] bool Held() const { return held_; }

    // The claimed folder, open for use with openat() and its kind while
    // held; -1 when not held, or when the folder could not be opened at all.
    [[nodiscard]] int Handle() const { return fd_; }

    // Why the folder could not be opened when Handle() is -1 while held (an errno).
    [[nodiscard]] int OpenError() const { return openError_; }

    // True while held and the folder's name still leads to the folder
    // claimed: not renamed, removed or replaced since.
    [[nodiscard]] bool PathLeadsToClaim() const;

    // The process that holds a lock on `folder`, as the system tells; nothing
    // if none does or the system does not say.
    [[nodiscard]] static std::optional<pid_t> Holder(const std::string& folder);

private:
    std::string folder_;
    int fd_ = -1;
    bool held_ = false;
    int openError_ = 0;
    std::uint64_t device_ = 0; // the claimed folder, as the system names it
    std::uint64_t inode_ = 0;
    void* claim_ = nullptr; // the system's own claim object, where it is not the folder's handle
    Voice voice_ = Voice::CommandLine;
};
