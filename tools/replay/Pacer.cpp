/*
 * Turns a Pacing into a send schedule held in next_, the earliest time the next chunk may go.
 * RecordSent moves next_ forward, by the wire time of the bytes at wire speed or by one line
 * interval when a line ends at a line rate. ChunkLength splits lines only at wire speed, and Fast
 * leaves the schedule unused.
 */
#include "tools/replay/Pacer.h"

#include <algorithm>

namespace {
constexpr double bitsPerCharacter = 10.0; // start bit, 8 data bits, stop bit
}

Pacer::Pacer(const Pacing& pacing, Clock::time_point start)
    : pacing_(pacing)
    , next_(start)
{
}

bool Pacer::IsPaced() const
{
    return pacing_.mode != Pacing::Mode::Fast;
}

Pacer::Clock::time_point Pacer::NextSendTime() const
{
    // The earliest possible time is always past, so under Fast a wait for this deadline returns at
    // once.
    return IsPaced() ? next_ : Clock::time_point::min();
}

std::size_t Pacer::ChunkLength(std::size_t remaining) const
{
    if (pacing_.mode != Pacing::Mode::WireSpeed)
        return remaining;
    // A receiver trickles its characters out; send about kChunkTime's worth at once.
    const auto perChunk = static_cast<std::size_t>(static_cast<double>(pacing_.baud) / bitsPerCharacter
                                                   * std::chrono::duration<double>(kChunkTime).count());
    // At 4800 baud that is 480 characters a second, 4 in 10 ms; at 50 baud it rounds down to 0,
    // and the floor of 1 keeps the line moving.
    return std::min(remaining, std::max<std::size_t>(1, perChunk));
}

void Pacer::RecordSent(std::size_t bytes, bool endsLine, Clock::time_point now)
{
    if (!IsPaced())
        return;
    // A chunk sent more than kMaxLag late restarts the schedule from now, so a stall leaves no
    // overdue slots to go out back to back.
    const Clock::time_point base = (now - next_ > kMaxLag) ? now : next_;
    if (pacing_.mode == Pacing::Mode::WireSpeed)
        next_ = base + WireTime(bytes);
    else
        next_ = endsLine ? base + LineInterval() : base;
}

Pacer::Clock::duration Pacer::WireTime(std::size_t bytes) const
{
    // At 4800 baud, 82 bytes take 82 × 10 / 4800 ≈ 0.171 s.
    const double seconds = static_cast<double>(bytes) * bitsPerCharacter / static_cast<double>(pacing_.baud);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Pacer::Clock::duration Pacer::LineInterval() const
{
    // At 5 lines a second the interval is 200 ms.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / pacing_.linesPerSecond));
}
