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
    // next, so that each reaches it in a read of its own.
    bool SendOneByOne(std::string_view bytes);

    // Waits until the program has taken everything written so far off the port.
    bool WaitTaken();

private:
    PseudoTerminal& terminal_;
    ProgramProcess& program_;
    int probe_ = -1; // our own descriptor on the port, to see what waits in it
};
