#include "pipeline/ExchangeFile.h"

#include <unistd.h>

// A file deleted while another program has it open stays under its name
// until that program closes it, and deleting it again is refused; a map that
// finds the flag still there deletes it again, and stops when refused. So the
// flag is never written in place, where the host may delete it while this
// program holds it: it is written under a name of its own and moved into
// place whole, as mmfile.dat is. In place only where the folder takes no new
// files (Replace falls back to it).
bool ExchangeFile::Raise(int folderFd, std::string_view content)
{
    return Replace(folderFd, content);
}
