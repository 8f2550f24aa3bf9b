#include "Pacer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;

const Clock::time_point start = Clock::time_point() + 1000s;

Pacing wire(unsigned long baud)
{
    return Pacing {Pacing::Mode::WireSpeed, baud, 0.0};
}

Pacing rate(double linesPerSecond)
{
    return Pacing {Pacing::Mode::LineRate, 0, linesPerSecond};
}

TEST(Pacer, WireSpeedSpendsTenBitsACharacter)
{
    Pacer pacer(wire(4800), start);
    EXPECT_TRUE(pacer.isPaced());
    EXPECT_EQ(pacer.nextSendTime(), start);
    pacer.recordSent(48, false, start); // 480 bits at 4800 baud
    EXPECT_EQ(pacer.nextSendTime(), start + 100ms);
    pacer.recordSent(480, true, start + 100ms);
    EXPECT_EQ(pacer.nextSendTime(), start + 1100ms);
}

TEST(Pacer, WireSpeedKeepsToItsScheduleThroughSmallDelays)
{
    Pacer pacer(wire(9600), start);
    pacer.recordSent(96, false, start); // next at +100 ms
    pacer.recordSent(96, false, start + 130ms); // woke 30 ms late
    EXPECT_EQ(pacer.nextSendTime(), start + 200ms);
}

TEST(Pacer, RestartsTheScheduleAfterALongStallInsteadOfBursting)
{
    Pacer pacer(wire(9600), start);
    pacer.recordSent(96, false, start);
    const Clock::time_point late = start + 100ms + Pacer::maxLag + 400ms;
    pacer.recordSent(96, false, late);
    EXPECT_EQ(pacer.nextSendTime(), late + 100ms);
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
    EXPECT_EQ(pacer.chunkLength(GetParam().remaining), GetParam().chunk);
}

INSTANTIATE_TEST_SUITE_P(Table, WireChunks,
                         ::testing::Values(ChunkCase {4800, 80, 4}, ChunkCase {4800, 3, 3}, ChunkCase {9600, 80, 9},
                                           ChunkCase {115200, 80, 80}, ChunkCase {115200, 300, 115},
                                           ChunkCase {300, 80, 1}, ChunkCase {1, 80, 1}));

TEST(Pacer, LineRateSendsWholeLinesAtEvenIntervals)
{
    Pacer pacer(rate(4), start);
    EXPECT_EQ(pacer.chunkLength(75), 75u);
    pacer.recordSent(75, true, start);
    EXPECT_EQ(pacer.nextSendTime(), start + 250ms);
    pacer.recordSent(5, true, start + 250ms);
    EXPECT_EQ(pacer.nextSendTime(), start + 500ms);
}

TEST(Pacer, FractionalRateSpacesLinesFurtherApart)
{
    Pacer pacer(rate(0.5), start);
    pacer.recordSent(70, true, start);
    EXPECT_EQ(pacer.nextSendTime(), start + 2s);
}

TEST(Pacer, FastNeverWaits)
{
    Pacer pacer(Pacing {Pacing::Mode::Fast, 0, 0.0}, start);
    EXPECT_FALSE(pacer.isPaced());
    EXPECT_EQ(pacer.chunkLength(100000), 100000u);
    pacer.recordSent(100000, true, start);
    EXPECT_LE(pacer.nextSendTime(), start);
}

} // namespace
