#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// One file the moving-map host reads, in the hand-off folder, reached through
// the claimed folder's handle, never through its path. Whatever else
// the folder holds under the file's name, writing it never blocks, never
// writes through a symbolic link and never writes into anything but a
// regular file of this folder: a FIFO, a device, a link or a second hard
// link there makes the write fail (the caller treats that as a skipped
// hand-off) instead of freezing the program or changing a file elsewhere.
class ExchangeFile {
public:
    // The file `name` in `folder`; temporary files are named `temporaryPrefix`
    // (a name, without folder), a number and ".tmp".
    ExchangeFile(const std::string& folder, std::string_view name, std::string temporaryPrefix);

    // The file's path, for messages.
    const std::string& Path() const { return path_; }

    // Opens the existing `name` in the folder `folderFd` for writing, or -1.
    // No O_CREAT: where it is another user's file in a sticky folder,
    // fs.protected_regular refuses O_CREAT even though the file exists and may
    // be written. No link is followed, no FIFO waited on, and anything but a
    // lone regular file is refused (EPERM).
    [[nodiscard]] static int OpenExisting(int folderFd, const char* name);

    // Replaces the file in the folder `folderFd` with one holding `content`, in one step: a temporary
    // file in the same folder, renamed over it, so a reader at any moment sees
    // the old content or the new, whole. A link or FIFO under the name is
    // replaced itself; what a link points to is never touched. Where the folder
    // does not let this program create or replace a file (no write permission,
    // a sticky folder owned by someone else) but the file itself is writable,
    // writes in place instead, so that such a setup still hands off. False if
    // nothing was written; no temporary file is left either way.
    [[nodiscard]] bool Replace(int folderFd, std::string_view content);

    // Writes `content` into the file itself (in the folder `folderFd`), creating it if missing, keeping
    // its owner and permissions. The content is written first and the rest cut
    // off after, so a reader never finds the file empty. False, with nothing
    // written, unless the name is a regular file with no other hard link.
    [[nodiscard]] bool Overwrite(int folderFd, std::string_view content);

    // Writes a file that the host deletes once it has seen it (the flag), in
    // the folder `folderFd`, the way this system lets the host delete it
    // whenever it likes. False if nothing was written.
    [[nodiscard]] bool Raise(int folderFd, std::string_view content);

    // The errno of the last failed Replace or Overwrite: for a folder that
    // refused both ways of writing, the folder's refusal.
    [[nodiscard]] int LastError() const { return lastError_; }

private:
    int CreateTemporary(int folderFd);
    int OpenInPlace(int folderFd, off_t& size);
    bool WriteInPlaceInstead(int folderFd, int folderError, std::string_view content);
    bool Failed(int error);

    std::string path_;
    std::string name_;
    std::string temporaryPrefix_;
    std::string temporaryName_;
    unsigned long temporaryCounter_ = 0;
    int lastError_ = 0;
    bool missedLastTime_ = false; // the file was missing when last written in place
};
