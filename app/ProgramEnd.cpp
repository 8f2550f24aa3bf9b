#include "app/ProgramEnd.h"

#include "comm/EventLog.h"

#include <cstdlib>

void ProgramEnd::Now(int status)
{
    EventLog::FinishStandardError(kLogPatience);
    std::_Exit(status);
}
