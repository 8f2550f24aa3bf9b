#pragma once

#include <chrono>
#include <optional>

// Decides when bytes waiting in the port have gone unread so long that no
// reader is there. A receiver's words are lost when nobody listens, so a
// paced replay drops them; a reader that opens the port later then starts
// with the present fix instead of a burst of old ones.
class StaleDataPolicy {
public:
    using Clock = std::chrono::steady_clock;

    // Data counts as stale once the port has not been read empty for `patience`.
    explicit StaleDataPolicy(Clock::duration patience = kDefaultPatience);

    // Given whether unread data waits at `now`, tells whether to discard it.
    bool ShouldDiscard(bool unreadDataWaiting, Clock::time_point now);

    // How long unread data is kept by default.
    static constexpr std::chrono::seconds kDefaultPatience {5};

private:
    Clock::duration patience_;
    std::optional<Clock::time_point> lastSeenEmpty_;
};
