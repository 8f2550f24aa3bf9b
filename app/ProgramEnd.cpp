#include "app/ProgramEnd.h"

#include "app/Console.h"
#include "comm/EventLog.h"

#include <csignal>
#include <cstdlib>

namespace {

// Once the run is over a stop signal has nothing left to stop: the port is
// closed and the files are gone. Ignored, it cannot turn the status the run
// ended with into a death by signal while the log's last lines are written.
void IgnoreStopSignals()
{
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
#ifdef SIGHUP // POSIX only
    std::signal(SIGHUP, SIG_IGN);
#endif
}

} // namespace

void ProgramEnd::Now(int status)
{
    IgnoreStopSignals();
    EventLog::FinishStandardError(kLogPatience);
    Console::Release();
    std::_Exit(status);
}
