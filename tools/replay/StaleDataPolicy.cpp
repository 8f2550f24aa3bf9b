/*
 * Remembers the last moment the port was seen empty and says to discard waiting data once that
 * moment is at least `patience` old.
 */
#include "tools/replay/StaleDataPolicy.h"

StaleDataPolicy::StaleDataPolicy(Clock::duration patience)
    : patience_(patience)
{
}

bool StaleDataPolicy::ShouldDiscard(bool unreadDataWaiting, Clock::time_point now)
{
    // The first call only starts the clock, so data already waiting gets a full patience period.
    if (!unreadDataWaiting || !lastSeenEmpty_) {
        lastSeenEmpty_ = now;
        return false;
    }
    if (now - *lastSeenEmpty_ < patience_)
        return false;
    lastSeenEmpty_ = now; // the discard empties the port
    return true;
}
