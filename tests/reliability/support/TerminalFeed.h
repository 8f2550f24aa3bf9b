#pragma once

#include <string>
#include <string_view>

class PseudoTerminal;
class ProgramProcess;

// Sends bytes to a program through the master side of its port, without ever
// blocking on a program that has died.
class TerminalFeed {
public:
    TerminalFeed(PseudoTerminal& terminal, ProgramProcess& program);
    ~TerminalFeed();
    TerminalFeed(const TerminalFeed&) = delete;
    TerminalFeed& operator=(const TerminalFeed&) = delete;

    // Writes all of `bytes`; false if the program ended first.
    bool Send(std::string_view bytes);

    // Writes `bytes` one at a time, letting the program take each before the
    // next, so that each reaches it in a read of its own (as far as the
    // terminal lets the test know).
    bool SendOneByOne(std::string_view bytes);

    // Waits until nothing written so far waits in the port. The terminal hands
    // bytes on a moment after the write, so right after one this may return
    // before the program read them: a pacing aid, not a proof of reading.
    bool WaitTaken();

private:
    PseudoTerminal& terminal_;
    ProgramProcess& program_;
    int probe_ = -1; // our own descriptor on the port, to see what waits in it
};
