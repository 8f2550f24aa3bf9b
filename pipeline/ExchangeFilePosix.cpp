#include "pipeline/ExchangeFile.h"

#include <cerrno>
#include <fcntl.h>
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
