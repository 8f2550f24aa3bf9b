#include "Replayer.h"

#include "PseudoTerminal.h"
#include "StopSignal.h"

namespace {
// How often the end of a replay looks whether the reader took the last bytes.
constexpr std::chrono::milliseconds drainCheckInterval {20};
} // namespace

Replayer::Replayer(PseudoTerminal& terminal, StopSignal& stop, Pacer& pacer, bool loop)
    : terminal_(terminal)
    , stop_(stop)
    , pacer_(pacer)
    , waiter_(terminal, stop)
    , loop_(loop)
{
}

void Replayer::run(const std::vector<std::string>& lines)
{
    std::vector<std::string> framed;
    framed.reserve(lines.size());
    for (const std::string& line : lines)
        framed.push_back(frame(line));
    do {
        for (const std::string& bytes : framed) {
            if (!sendLine(bytes))
                return;
        }
    } while (loop_);
    waitUntilTaken();
}

std::string Replayer::frame(std::string_view line)
{
    std::string bytes(line);
    bytes += "\r\n";
    return bytes;
}

bool Replayer::sendLine(std::string_view bytes)
{
    if (!pacer_.isPaced())
        return sendWhole(bytes);
    while (!bytes.empty()) {
        const std::size_t length = pacer_.chunkLength(bytes.size());
        if (!sendPacedChunk(bytes.substr(0, length), length == bytes.size()))
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

bool Replayer::sendPacedChunk(std::string_view chunk, bool endsLine)
{
    if (waiter_.waitUntil(pacer_.nextSendTime(), false) == PortWaiter::Wake::Stop)
        return false;
    dropStaleData();
    // A serial line does not wait either: what finds no room is lost.
    terminal_.writeSome(chunk);
    pacer_.recordSent(chunk.size(), endsLine, Pacer::Clock::now());
    return true;
}

bool Replayer::sendWhole(std::string_view bytes)
{
    if (stop_.received())
        return false;
    for (;;) {
        bytes.remove_prefix(terminal_.writeSome(bytes));
        if (bytes.empty())
            return true;
        if (waiter_.waitUntil(PortWaiter::Clock::time_point::max(), true) == PortWaiter::Wake::Stop)
            return false;
    }
}

void Replayer::dropStaleData()
{
    if (stalePolicy_.shouldDiscard(terminal_.hasUnreadData(), StaleDataPolicy::Clock::now()))
        terminal_.discardUnreadData();
}

void Replayer::waitUntilTaken()
{
    // Exiting closes the pair, which drops whatever the reader has not read
    // yet, so this must not end early: a plain look at the port can miss
    // bytes still on their way while the reader reads.
    while (!terminal_.readerHasTakenEverything()) {
        if (pacer_.isPaced() && stalePolicy_.shouldDiscard(true, StaleDataPolicy::Clock::now())) {
            terminal_.discardUnreadData();
            return;
        }
        if (waiter_.waitUntil(PortWaiter::Clock::now() + drainCheckInterval, false) == PortWaiter::Wake::Stop)
            return;
    }
}
