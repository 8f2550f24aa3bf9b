#pragma once
// Folder listings in the POSIX form, read on Win32 from a folder descriptor
// (pipeline/windows/PosixCalls.cpp); names are UTF-8. It stands in for
// MinGW-w64's own dirent.h, which lists by path only.
#include "pipeline/windows/posix/PosixCalls.h"

struct dirent {
    char d_name[1024];
};

struct DIR;

// A listing of the folder `folderFd`, which it takes over; nothing (errno set) if it cannot be read.
DIR* fdopendir(int folderFd);
dirent* readdir(DIR* dir);
void rewinddir(DIR* dir);
int dirfd(DIR* dir);
int closedir(DIR* dir);
