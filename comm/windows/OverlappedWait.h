#pragma once

#include <windows.h>

// The event thread never waits for a driver without a limit: one that is slow
// to give up a call it was told to cancel (a USB serial driver, or Wine's,
// which now and then never does) would freeze the window for good.
class OverlappedWait {
public:
    // True once the overlapped call `call` has ended, waiting at most
    // `patienceMs` for it on its event; false while it still goes on. Wine
    // sets the event now and then before a call is over: such a wake is
    // waited through. A call that does not end must be left the memory it
    // writes into, for as long as the process lives.
    [[nodiscard]] static bool Ends(const OVERLAPPED& call, DWORD patienceMs);
};
