#pragma once

#include "tools/kit/FolderWatch.h"

#include <atomic>
#include <string>
#include <thread>

// Counts, in the background, what a host could notice of the hand-off in a
// folder: each mmfile.dat put in place by a rename is one hand-off, and each
// temporary file deleted is a hand-off that was given up.
class HandoffTally {
public:
    // Starts counting in `folder`; throws std::runtime_error if it cannot be watched.
    explicit HandoffTally(const std::string& folder);
    // Stops counting, after the events already queued.
    ~HandoffTally();
    HandoffTally(const HandoffTally&) = delete;
    HandoffTally& operator=(const HandoffTally&) = delete;

    // How many times a file was renamed onto mmfile.dat.
    long Handoffs() const { return handoffs_; }

    // How many temporary files ("*.tmp") were deleted.
    long TemporariesDeleted() const { return temporariesDeleted_; }

    // True if the kernel dropped events: the counts are then too low.
    bool Overflowed() const { return overflowed_; }

private:
    void Run();
    void Count();

    FolderWatch watch_;
    std::atomic<long> handoffs_ {0};
    std::atomic<long> temporariesDeleted_ {0};
    std::atomic<bool> overflowed_ {false};
    std::atomic<bool> running_ {true};
    std::thread thread_;
};
