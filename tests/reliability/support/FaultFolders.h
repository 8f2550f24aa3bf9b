#pragma once

#include "tests/support/FileState.h"
#include "tools/kit/TempFolder.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The hand-off folder of a fault run, "map" in a base folder, and what the
// run does to it: renames it away, makes a new one under its name, renames
// the last one back, changes its mode. Every folder it ever made stays, with
// a few files of the user's own in it that the program must never touch.
class FaultFolders {
public:
    using Clock = std::chrono::steady_clock;

    // A folder the run made.
    struct Folder {
        std::string name; // in the base folder
        mode_t mode = 0755;
        // Its mode refused deletes at some time: the program may have
        // emptied its files there instead, and left them so with the folder.
        bool refusedDeletes = false;
        // When it stopped being the hand-off folder; nothing while it is.
        std::optional<Clock::time_point> leftAt;
        // The user's own files in it, by name, as written.
        std::map<std::string, FileState> own;
    };

    // Makes "map" in `base`, and a link to it; everything belongs to `user` when given.
    FaultFolders(const TempFolder& base, std::optional<uid_t> user);

    // The hand-off folder's path, for --dir.
    std::string HandoffPath() const { return base_.PathOf(kHandoff); }

    // A symbolic link to it, for a second program that names it otherwise.
    std::string LinkPath() const { return base_.PathOf("map-link"); }

    // The base folder, to read what is in the folders: "map/mmfile.dat".
    const TempFolder& Base() const { return base_; }

    // The hand-off folder, if there is one under its name.
    const Folder* Handoff() const;

    const std::vector<Folder>& All() const { return folders_; }

    // Renames the hand-off folder away; false if there is none or too many
    // are away already (a small file system holds only so many).
    bool RenameAway(Clock::time_point at);

    // Makes a new, empty hand-off folder (with the user's files), renaming
    // the one there away first; false if that cannot be done.
    bool MakeNew(Clock::time_point at);

    // Renames the folder renamed away last back; false if there is none or
    // the name is taken.
    bool RenameBack();

    // Sets the hand-off folder's mode; false if there is none.
    bool SetMode(mode_t mode);

    // Brings the hand-off folder back, writable, as a new program needs it.
    void MakeUsable(Clock::time_point at);

    // The files a killed program left, removed as its user would.
    void RemoveLeftovers() const;

private:
    static constexpr const char* kHandoff = "map";

    void Create();
    void WriteOwn(Folder& folder, const std::string& name) const;
    void GiveAway(const std::string& name) const;

    const TempFolder& base_;
    std::optional<uid_t> user_;
    std::vector<Folder> folders_;
    std::optional<std::size_t> handoff_; // index of the hand-off folder
    std::vector<std::size_t> away_; // folders renamed away, oldest first
};
