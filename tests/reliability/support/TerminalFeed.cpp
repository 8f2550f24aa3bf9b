#include "tests/reliability/support/TerminalFeed.h"

#include "tests/reliability/support/ProgramProcess.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/WaitUntil.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

TerminalFeed::TerminalFeed(PseudoTerminal& terminal, ProgramProcess& program)
    : terminal_(terminal)
    , program_(program)
    , probe_(::open(terminal.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
}

TerminalFeed::~TerminalFeed()
{
    if (probe_ >= 0)
        ::close(probe_);
}

bool TerminalFeed::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t written = terminal_.TryWrite(bytes);
        bytes.remove_prefix(written);
        if (written == 0 && !program_.Running())
            return false;
    }
    return true;
}

bool TerminalFeed::WaitTaken()
{
    if (probe_ < 0) {
        // The port refused a second opener (an exclusive lock): wait a little instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return program_.Running();
    }
    return WaitUntil([&] {
               int waiting = 0;
               if (!program_.Running())
                   return true;
               return ::ioctl(probe_, FIONREAD, &waiting) == 0 && waiting == 0;
           })
        && program_.Running();
}

bool TerminalFeed::SendOneByOne(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!Send(bytes.substr(i, 1)))
            return false;
        // The terminal hands a byte on a moment after the write; give it that
        // moment, then wait until the program has read it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!WaitTaken())
            return false;
    }
    return true;
}
