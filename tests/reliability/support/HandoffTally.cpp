#include "tests/reliability/support/HandoffTally.h"

#include <string_view>
#include <sys/inotify.h>

// Creations are watched too though not counted: inotify merges an event into
// an identical one still queued, so back-to-back renames onto mmfile.dat
// would count once; the uniquely named temporary created between two of them
// keeps them apart.
HandoffTally::HandoffTally(const std::string& folder)
    : watch_(folder, IN_MOVED_TO | IN_DELETE | IN_CREATE)
    , thread_([this] { Run(); })
{
}

HandoffTally::~HandoffTally()
{
    running_ = false;
    thread_.join();
}

void HandoffTally::Run()
{
    while (running_) {
        if (watch_.WaitReadable(20))
            Count();
    }
    Count(); // what is queued still counts, so the totals are complete
}

void HandoffTally::Count()
{
    for (const FolderWatch::Event& event : watch_.Drain()) {
        const std::string_view name = event.name;
        if ((event.mask & IN_MOVED_TO) && name == "mmfile.dat")
            ++handoffs_;
        if ((event.mask & IN_DELETE) && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            ++temporariesDeleted_;
    }
    overflowed_ = watch_.Overflowed();
}
