#pragma once

// The POSIX calls the hand-off code and its tests make that MinGW-w64's C
// library lacks, written on Win32 (pipeline/windows/PosixCalls.cpp). A folder descriptor
// is a C library descriptor of a handle to the folder itself, and every name
// "at" it is looked up through that handle, never through a path: it is found
// in the folder claimed whatever its path leads to meanwhile.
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
// opens a folder; "." is the folder itself. Files are binary, shared for
// reading, writing and deleting, and never locked: no reader's read or
// delete is refused for this program's sake.
int openat(int folderFd, const char* name, int flags, ...);

// Moves `from` over `to` (both in their folders) in one step, replacing what
// stands there. Where a reader holds `to` open (before Windows 10, any reader;
// after, one that does not let it be deleted, as older programs do), it tries
// again for a few tens of milliseconds in all, then fails with EBUSY; where
// this user may not replace `to` at all, with EACCES.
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
