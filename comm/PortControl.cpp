#include "comm/PortControl.h"

#include "comm/CommPort.h"
#include "pipeline/HandoffFiles.h"

void PortControl::Start()
{
    port_.SetInputLen(1);
    port_.SetRThreshold(1);
    port_.SetPortOpen(true);
}

void PortControl::Stop() noexcept
{
    port_.SetPortOpen(false);
    // Best effort: the window closes regardless, and the next Stop tries again.
    static_cast<void>(files_.RemoveAll());
}
