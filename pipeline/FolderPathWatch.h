#pragma once

#include <string>
#include <utility>
#include <vector>

// Watches the way to a folder by its path: every folder in which a name on
// the path is looked up (links followed), for that name being renamed,
// removed, replaced or changed, so that whether the path may lead elsewhere
// now is told by one read of what the system has queued instead of by
// walking the path. Where the system offers no such watch, nothing is ever
// known unchanged, and the caller walks the path itself.
class FolderPathWatch {
public:
    FolderPathWatch() = default;
    ~FolderPathWatch();
    FolderPathWatch(const FolderPathWatch&) = delete;
    FolderPathWatch& operator=(const FolderPathWatch&) = delete;

    // Starts watching the way to `path` afresh; false where it cannot be watched.
    bool Watch(const std::string& path);

    // Stops watching; nothing happens if it is not.
    void Stop() noexcept;

    // True while watched and nothing on the way has been seen to change.
    [[nodiscard]] bool Current() const { return fd_ >= 0 && !changed_; }

    // Reads what the system has told since the last call: true if the way
    // is watched and nothing on it changed since Watch. Once a change is
    // seen, false until the next Watch.
    [[nodiscard]] bool Unchanged();

private:
    int fd_ = -1;
    bool changed_ = false;
    std::vector<std::pair<int, std::string>> lookups_; // a watched folder, and the name looked up in it
};
