#pragma once
// The system's own sys/stat.h, and the POSIX calls on folder descriptors MinGW-w64 lacks.
#include "pipeline/windows/posix/PosixCalls.h"
#include_next <sys/stat.h>

// POSIX's mkdir takes the new folder's permissions, which Windows has no use for.
inline int mkdir(const char* path, mode_t)
{
    return mkdir(path);
}
