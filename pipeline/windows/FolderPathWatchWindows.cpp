#include "pipeline/FolderPathWatch.h"

// No watch here: a hand-off asks whether the path still leads to the claimed
// folder every time, which on Windows is one query by name.

FolderPathWatch::~FolderPathWatch() = default;

bool FolderPathWatch::Watch(const std::string&)
{
    return false;
}

void FolderPathWatch::Stop() noexcept
{
}

bool FolderPathWatch::Unchanged()
{
    return false;
}
