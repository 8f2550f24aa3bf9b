#pragma once

#include "tools/replay/Pacing.h"

#include <chrono>
#include <cstddef>

// Keeps the sending schedule of a simulated receiver: when the next piece of
// a line may go out and how big that piece is. It holds no clock of its own;
// the caller passes the time, so the schedule can be checked without waiting.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    // A schedule that starts at `start`.
    Pacer(const Pacing& pacing, Clock::time_point start);

    // Whether sending waits for a schedule (false for --fast).
    bool IsPaced() const;

    // The earliest time the next chunk may be sent.
    Clock::time_point NextSendTime() const;

    // How many of the `remaining` bytes of a line go out in the next chunk.
    std::size_t ChunkLength(std::size_t remaining) const;

    // Records that `bytes` were sent at `now`; `endsLine` when they finished a line.
    void RecordSent(std::size_t bytes, bool endsLine, Clock::time_point now);

    // How late a chunk may be before the schedule restarts from the present
    // instead of bursting to catch up, as a real receiver never bursts.
    static constexpr std::chrono::milliseconds kMaxLag {100};

    // Wire time one chunk stands for at wire speed.
    static constexpr std::chrono::milliseconds kChunkTime {10};

private:
    Clock::duration WireTime(std::size_t bytes) const;
    Clock::duration LineInterval() const;

    Pacing pacing_;
    Clock::time_point next_;
};
