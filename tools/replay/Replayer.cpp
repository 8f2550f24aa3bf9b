#include "tools/replay/Replayer.h"

#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/ReceiverStandIn.h"
#include "tools/replay/StopSignal.h"

namespace {
// How often the end of a replay looks whether the reader took the last bytes.
constexpr std::chrono::milliseconds kDrainCheckInterval {20};
} // namespace

Replayer::Replayer(PseudoTerminal& terminal, StopSignal& stop, Pacer& pacer, bool loop, ReceiverStandIn* uart)
    : terminal_(terminal)
    , stop_(stop)
    , pacer_(pacer)
    , waiter_(terminal, stop)
    , loop_(loop)
    , uart_(uart)
{
}

void Replayer::Run(const std::vector<std::string>& lines)
{
    std::vector<std::string> framed;
    framed.reserve(lines.size());
    for (const std::string& line : lines)
        framed.push_back(Frame(line));
    do {
        for (const std::string& bytes : framed) {
            if (!SendLine(bytes))
                return;
        }
    } while (loop_);
    if (uart_)
        uart_->Settle();
    WaitUntilTaken();
}

std::string Replayer::Frame(std::string_view line)
{
    std::string bytes(line);
    bytes += "\r\n";
    return bytes;
}

bool Replayer::SendLine(std::string_view bytes)
{
    if (!pacer_.IsPaced())
        return SendWhole(bytes);
    while (!bytes.empty()) {
        const std::size_t length = pacer_.ChunkLength(bytes.size());
        if (!SendPacedChunk(bytes.substr(0, length), length == bytes.size()))
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

bool Replayer::SendPacedChunk(std::string_view chunk, bool endsLine)
{
    const Pacer::Clock::time_point due = pacer_.NextSendTime();
    if (waiter_.WaitUntil(due, false) == PortWaiter::Wake::Stop)
        return false;
    DropStaleData();
    // A serial line does not wait either: what finds no room is lost.
    if (uart_)
        uart_->Transmit(chunk, due);
    else
        terminal_.WriteSome(chunk);
    pacer_.RecordSent(chunk.size(), endsLine, Pacer::Clock::now());
    return true;
}

bool Replayer::SendWhole(std::string_view bytes)
{
    if (stop_.Received())
        return false;
    for (;;) {
        bytes.remove_prefix(terminal_.WriteSome(bytes));
        if (bytes.empty())
            return true;
        if (waiter_.WaitUntil(PortWaiter::Clock::time_point::max(), true) == PortWaiter::Wake::Stop)
            return false;
    }
}

void Replayer::DropStaleData()
{
    if (stalePolicy_.ShouldDiscard(terminal_.HasUnreadData(), StaleDataPolicy::Clock::now()))
        terminal_.DiscardUnreadData();
}

void Replayer::WaitUntilTaken()
{
    // Exiting closes the pair, which drops whatever the reader has not read
    // yet, so this must not end early: a plain look at the port can miss
    // bytes still on their way while the reader reads.
    while (!terminal_.ReaderHasTakenEverything()) {
        if (pacer_.IsPaced() && stalePolicy_.ShouldDiscard(true, StaleDataPolicy::Clock::now())) {
            terminal_.DiscardUnreadData();
            return;
        }
        if (waiter_.WaitUntil(PortWaiter::Clock::now() + kDrainCheckInterval, false) == PortWaiter::Wake::Stop)
            return;
    }
}
