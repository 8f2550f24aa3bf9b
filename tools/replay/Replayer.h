#pragma once

#include "Pacer.h"
#include "PortWaiter.h"
#include "StaleDataPolicy.h"

#include <string>
#include <string_view>
#include <vector>

class PseudoTerminal;
class StopSignal;

// Sends log lines through the pseudo-terminal the way a receiver does: each
// line ends in CR LF, paced by the Pacer.
//
// Paced, it never waits for the reader: like a serial line, bytes that do not
// fit are lost, and bytes nobody takes go stale and are dropped. With --fast
// it waits whenever the port is full, so the reader sets the speed.
class Replayer {
public:
    // Replays into `terminal` until done or `stop` fires.
    Replayer(PseudoTerminal& terminal, StopSignal& stop, Pacer& pacer, bool loop);

    // Sends `lines` (once, or forever with loop) and then waits until a reader
    // has taken what was sent; returns early on a stop signal.
    void run(const std::vector<std::string>& lines);

    // The bytes a line goes out as: the line and CR LF.
    static std::string frame(std::string_view line);

private:
    bool sendLine(std::string_view bytes);
    bool sendPacedChunk(std::string_view chunk, bool endsLine);
    bool sendWhole(std::string_view bytes);
    void dropStaleData();
    void waitUntilTaken();

    PseudoTerminal& terminal_;
    StopSignal& stop_;
    Pacer& pacer_;
    PortWaiter waiter_;
    StaleDataPolicy stalePolicy_;
    bool loop_;
};
