#pragma once

// The POSIX calls the hand-off code and its tests make that MinGW-w64's C
// library lacks, written on Win32 (pipeline/windows/PosixCalls.cpp). A folder descriptor
// is a C library descriptor of a handle to the folder itself, so a file opened
// "at" it is found in the folder claimed even after the folder was renamed.
// The headers beside this one add these to the system headers of the same
// names, for the Windows build of the pipeline and its tests only.

#include <sys/types.h>

struct stat;

#define O_DIRECTORY 0x01000000
#define O_NOFOLLOW 0x02000000
#define O_NONBLOCK 0 // nothing under the hand-off names blocks an open on Windows
#define O_NOCTTY 0
#define O_CLOEXEC 0x00000080 // _O_NOINHERIT
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_REMOVEDIR 0x200

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&0xF000) == S_IFLNK)
#endif

// Opens `name` in the folder `folderFd`. O_CREAT | O_EXCL creates only a new
// file, O_NOFOLLOW refuses a symbolic link or junction (ELOOP), O_DIRECTORY
// opens a folder. Files are binary and shared for reading, writing and
// deleting, so a reader never stops this program replacing or removing them.
int openat(int folderFd, const char* name, int flags, ...);

// Moves `from` over `to` (both in their folders) in one step, replacing what
// stands there. Where a reader holds `to` open without letting it be deleted,
// as older Windows programs do, it tries again for a short while, then fails
// with EACCES.
int renameat(int fromFolderFd, const char* from, int toFolderFd, const char* to);

// Deletes the file `name` (a folder with AT_REMOVEDIR) in `folderFd`.
int unlinkat(int folderFd, const char* name, int flags);

// What `name` in `folderFd` is; a symbolic link or junction is told as S_IFLNK
// with AT_SYMLINK_NOFOLLOW.
int fstatat(int folderFd, const char* name, struct stat* info, int flags);

// What `path` is, a symbolic link or junction told as S_IFLNK.
int lstat(const char* path, struct stat* info);

// Creates a new folder named by `pattern`, whose last six characters
// ("XXXXXX") it replaces; the pattern, or nothing (errno set).
char* mkdtemp(char* pattern);

// Signal 0 only: 0 while process `pid` runs, else -1 with ESRCH.
int kill(pid_t pid, int signalNumber);
