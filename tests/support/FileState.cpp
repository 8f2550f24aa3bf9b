#include "tests/support/FileState.h"

#include <sys/stat.h>

// A failed stat, for instance on a missing file, returns the default state: no bytes and a zero
// time.
FileState StateOf(const TempFolder& folder, const std::string& name)
{
    FileState state;
    struct stat info { };
    if (::stat(folder.PathOf(name).c_str(), &info) != 0)
        return state;
    state.bytes = folder.Read(name);
    state.seconds = info.st_mtim.tv_sec;
    state.nanoseconds = info.st_mtim.tv_nsec;
    return state;
}
