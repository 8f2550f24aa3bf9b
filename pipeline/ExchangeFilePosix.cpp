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

// The temporary file is renamed over the name, so a reader sees the old
// content or the new, never part of either. Swapping the two names instead
// (renameat2 with RENAME_EXCHANGE, then deleting the old file) would spare
// ext4 the writeback a rename over a file sets off, but a swap also moves
// whatever stands under the name, a folder the user put there included, for
// the moment until it is put back; a rename leaves it where it is and is
// refused.
bool ExchangeFile::MoveIntoPlace(int folderFd)
{
    return ::renameat(folderFd, temporaryName_.c_str(), folderFd, name_.c_str()) == 0;
}
