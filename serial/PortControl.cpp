#include "serial/PortControl.h"

#include "pipeline/HandoffFiles.h"
#include "serial/CommPort.h"

void PortControl::Start()
{
    port_.SetInputLen(1);
    port_.SetRThreshold(1);
    port_.SetPortOpen(true);
}

void PortControl::Stop() noexcept
{
    try {
        port_.SetPortOpen(false);
        static_cast<void>(files_.RemoveAll()); // what cannot be removed stays; Stop still succeeds
    } catch (...) {
        // Stopping is best effort and silent; the window closes regardless.
    }
}
