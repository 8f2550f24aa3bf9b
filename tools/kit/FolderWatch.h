#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Watches one folder through inotify: what a moving-map host could notice of
// the hand-off (files created, closed after writing, renamed into place,
// deleted). Reading is left to the caller, who polls Fd() or drains now and
// then; events stay queued in the kernel until then.
class FolderWatch {
public:
    // One inotify event.
    struct Event {
        std::uint32_t mask = 0; // IN_MOVED_TO, IN_CLOSE_WRITE, ...
        std::string name; // the entry in the folder; empty for events about the folder itself
    };

    // Starts watching `folder` for the events in `mask` (IN_* flags); throws std::runtime_error if it cannot.
    FolderWatch(const std::string& folder, std::uint32_t mask);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The descriptor to poll for readability; non-blocking.
    int Fd() const { return fd_; }

    // The events queued now, oldest first; never blocks. Once the kernel has
    // dropped events, Overflowed() says so from then on.
    std::vector<Event> Drain();

    // Waits at most `timeoutMs` for an event to be queued; true if one is.
    bool WaitReadable(int timeoutMs) const;

    // True once the kernel's queue overflowed and events were lost: counts
    // made from the events are then too low.
    bool Overflowed() const { return overflowed_; }

private:
    int fd_ = -1;
    bool overflowed_ = false;
};
