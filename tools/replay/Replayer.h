#pragma once

#include "tools/replay/Pacer.h"
#include "tools/replay/PortWaiter.h"
#include "tools/replay/StaleDataPolicy.h"

#include <string>
#include <string_view>
#include <vector>

class PseudoTerminal;
class ReceiverStandIn;
class StopSignal;

// Sends log lines through the pseudo-terminal the way a receiver does: each
// line ends in CR LF, paced by the Pacer.
//
// Paced, it never waits for the reader: like a serial line, bytes that do not
// fit are lost, and bytes nobody takes go stale and are dropped. With --fast
// it waits whenever the port is full, so the reader sets the speed. At a
// wire speed the bytes go through the receiver's UART (ReceiverStandIn), so
// a reader set to another speed gets what a real line would give it.
class Replayer {
public:
    // Replays into `terminal` until done or `stop` fires; through `uart`, if
    // given, which must own `terminal`.
    Replayer(PseudoTerminal& terminal, StopSignal& stop, Pacer& pacer, bool loop, ReceiverStandIn* uart = nullptr);

    // Sends `lines` (once, or forever with loop) and then waits until a reader
    // has taken what was sent; returns early on a stop signal.
    void Run(const std::vector<std::string>& lines);

    // The bytes a line goes out as: the line and CR LF.
    static std::string Frame(std::string_view line);

private:
    bool SendLine(std::string_view bytes);
    bool SendPacedChunk(std::string_view chunk, bool endsLine);
    bool SendWhole(std::string_view bytes);
    void DropStaleData();
    void WaitUntilTaken();

    PseudoTerminal& terminal_;
    StopSignal& stop_;
    Pacer& pacer_;
    PortWaiter waiter_;
    StaleDataPolicy stalePolicy_;
    bool loop_;
    ReceiverStandIn* uart_;
};
