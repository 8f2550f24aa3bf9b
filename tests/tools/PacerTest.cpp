/*
 * Checks how Pacer spaces out sends for a replay, with every time passed in explicitly so the real
 * clock never matters. A Pacer is built from a Pacing and a start time. NextSendTime says when the
 * next piece may go, ChunkLength caps how many characters that piece holds, and RecordSent, called
 * after each send with the count, a flag and the actual send time, moves the schedule on. Wire
 * speed charges ten bits a character at the baud rate, line rate charges a fixed interval per
 * call, and Fast never waits.
 */
#include "tools/replay/Pacer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

// A fixed instant well past the clock's epoch, so every expected time is an exact offset from it.
const Clock::time_point start = Clock::time_point() + 1000s;

// Builds a wire-speed pacing with the line-rate field left at zero.
Pacing wire(unsigned long baud)
{
    return Pacing {Pacing::Mode::WireSpeed, baud, 0.0};
}

// Builds a line-rate pacing with the baud field left at zero.
Pacing rate(double linesPerSecond)
{
    return Pacing {Pacing::Mode::LineRate, 0, linesPerSecond};
}

TEST(Pacer, WireSpeedSpendsTenBitsACharacter)
{
    Pacer pacer(wire(4800), start);
    EXPECT_TRUE(pacer.IsPaced());
    EXPECT_EQ(pacer.NextSendTime(), start);
    // 48 characters at ten bits each are 480 bits, which take 100 ms at 4800 baud.
    pacer.RecordSent(48, false, start); // 480 bits at 4800 baud
    EXPECT_EQ(pacer.NextSendTime(), start + 100ms);
    // 480 characters are 4800 bits, a full second at 4800 baud, so the next time is 100 ms + 1000
    // ms.
    pacer.RecordSent(480, true, start + 100ms);
    EXPECT_EQ(pacer.NextSendTime(), start + 1100ms);
}

TEST(Pacer, WireSpeedKeepsToItsScheduleThroughSmallDelays)
{
    Pacer pacer(wire(9600), start);
    pacer.RecordSent(96, false, start); // next at +100 ms
    // The next slot is counted from the scheduled +100 ms and not from the late +130 ms, so it
    // lands at +200 ms and the average rate holds.
    pacer.RecordSent(96, false, start + 130ms); // woke 30 ms late
    EXPECT_EQ(pacer.NextSendTime(), start + 200ms);
}

TEST(Pacer, RestartsTheScheduleAfterALongStallInsteadOfBursting)
{
    Pacer pacer(wire(9600), start);
    pacer.RecordSent(96, false, start);
    // The send comes more than kMaxLag after its slot, so the schedule restarts from the actual
    // send time rather than firing the backlog at once.
    const Clock::time_point late = start + 100ms + Pacer::kMaxLag + 400ms;
    pacer.RecordSent(96, false, late);
    EXPECT_EQ(pacer.NextSendTime(), late + 100ms);
}

struct ChunkCase {
    unsigned long baud;
    std::size_t remaining;
    std::size_t chunk;
};

class WireChunks : public ::testing::TestWithParam<ChunkCase> { };

TEST_P(WireChunks, CarryAboutTenMillisecondsOfTheLine)
{
    const Pacer pacer(wire(GetParam().baud), start);
    EXPECT_EQ(pacer.ChunkLength(GetParam().remaining), GetParam().chunk);
}

// Chunks are about 10 ms of line time, at least 1 and at most `remaining`. At 4800 baud, 480
// characters a second give 4.8, so 4; 9600 gives 9; 115200 gives 115, or 80 when only 80 remain;
// 300 baud gives 0.3, raised to 1.
INSTANTIATE_TEST_SUITE_P(Table, WireChunks,
                         ::testing::Values(ChunkCase {4800, 80, 4}, ChunkCase {4800, 3, 3}, ChunkCase {9600, 80, 9},
                                           ChunkCase {115200, 80, 80}, ChunkCase {115200, 300, 115},
                                           ChunkCase {300, 80, 1}, ChunkCase {1, 80, 1}));

TEST(Pacer, LineRateSendsWholeLinesAtEvenIntervals)
{
    Pacer pacer(rate(4), start);
    // At line rate a chunk is the whole of what remains.
    EXPECT_EQ(pacer.ChunkLength(75), 75u);
    pacer.RecordSent(75, true, start);
    // Four lines a second put 250 ms between sends, whatever the line lengths.
    EXPECT_EQ(pacer.NextSendTime(), start + 250ms);
    pacer.RecordSent(5, true, start + 250ms);
    EXPECT_EQ(pacer.NextSendTime(), start + 500ms);
}

TEST(Pacer, FractionalRateSpacesLinesFurtherApart)
{
    Pacer pacer(rate(0.5), start);
    pacer.RecordSent(70, true, start);
    // Half a line a second gives 2 s between lines.
    EXPECT_EQ(pacer.NextSendTime(), start + 2s);
}

TEST(Pacer, FastNeverWaits)
{
    Pacer pacer(Pacing {Pacing::Mode::Fast, 0, 0.0}, start);
    EXPECT_FALSE(pacer.IsPaced());
    EXPECT_EQ(pacer.ChunkLength(100000), 100000u);
    pacer.RecordSent(100000, true, start);
    EXPECT_LE(pacer.NextSendTime(), start);
}

} // namespace
