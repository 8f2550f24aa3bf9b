#include "pipeline/ExchangeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// The flag is written in place: it costs less than a rename (no new name in
// the folder, and on ext4 none of the early writeback that replacing a file
// by rename or cutting it to zero sets off; bench/HandoffFlagBench.cpp
// measures it); a host that keeps the flag open or watches the file itself
// sees every flag, where a rename would leave it holding the first, now
// nameless one; and a flag the host prepared keeps its owner, so the host may
// still delete it in a sticky folder. The host may delete it while this
// program has it open: its name goes at once. Only where it cannot be written
// in place (a link, a FIFO or a read-only file under its name) is it
// replaced, so that flags keep coming.
bool ExchangeFile::Raise(int folderFd, std::string_view content)
{
    return Overwrite(folderFd, content) || Replace(folderFd, content);
}

// Renaming a file over another makes ext4 (and file systems like it) write
// the new file back to disk before the rename returns, which takes a
// hand-off from tens of microseconds to milliseconds. Swapping the two names
// and then deleting the old file asks for no such flush, and mmfile.dat
// stands under its name throughout. What it gives up is ext4's promise
// that, after a power cut, mmfile.dat holds the old content or the new one:
// it may be found empty then. That costs nothing here: a position from
// before a power cut is stale by the time anything runs again, and no map
// may take it as current. Where there is nothing to
// swap with (the first hand-off) or the system refuses the swap (a file
// system without it), the temporary file is renamed over the name as before.
bool ExchangeFile::MoveIntoPlace(int folderFd)
{
    const char* temporary = temporaryName_.c_str();
    const char* name = name_.c_str();
    if (::renameat2(folderFd, temporary, folderFd, name, RENAME_EXCHANGE) != 0)
        return ::renameat(folderFd, temporary, folderFd, name) == 0;
    if (::unlinkat(folderFd, temporary, 0) == 0 || errno != EISDIR)
        return true;
    // A folder stood under the name, and a rename would have been refused:
    // it is put back, and the rename gives the refusal.
    ::renameat2(folderFd, temporary, folderFd, name, RENAME_EXCHANGE);
    return ::renameat(folderFd, temporary, folderFd, name) == 0;
}
