#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Watches a folder through inotify and counts what the host could notice of
// the hand-off: each mmfile.dat put in place by a rename is one hand-off, and
// each temporary file deleted is a hand-off that was given up.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // How many times a file was renamed onto mmfile.dat.
    long Handoffs() const { return handoffs_; }

    // How many temporary files ("*.tmp") were deleted.
    long TemporariesDeleted() const { return temporariesDeleted_; }

    // True if the kernel dropped events: the counts are then too low.
    bool Overflowed() const { return overflowed_; }

private:
    void Run();

    int fd_ = -1;
    std::atomic<long> handoffs_ {0};
    std::atomic<long> temporariesDeleted_ {0};
    std::atomic<bool> overflowed_ {false};
    std::atomic<bool> running_ {true};
    std::thread thread_;
};

// Polls `condition` until it holds or `guard` has passed; the guard only
// stops a hung test, it is never a speed requirement.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = std::chrono::seconds(60));
