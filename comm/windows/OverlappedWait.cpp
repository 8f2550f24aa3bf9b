#include "comm/windows/OverlappedWait.h"

bool OverlappedWait::Ends(const OVERLAPPED& call, DWORD patienceMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + patienceMs;
    for (;;) {
        if (HasOverlappedIoCompleted(&call))
            return true;
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return false;
        // A wake before the end: cleared, and the end asked for once more
        // above, so that one coming between the two is not missed.
        if (::WaitForSingleObject(call.hEvent, static_cast<DWORD>(deadline - now)) == WAIT_OBJECT_0
            && !HasOverlappedIoCompleted(&call))
            ::ResetEvent(call.hEvent);
    }
}
