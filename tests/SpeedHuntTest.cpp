#include "comm/SpeedHunt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = SpeedHunt::Clock;
using std::chrono::milliseconds;
using namespace std::string_literals;

// The sentence every NMEA text quotes, with its well-known checksum 6A.
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const std::string kBadSum = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6B";
// What a wrong speed makes of sentences: bytes, some of them line ends.
const std::string kGarbage = "\xf0\x80\x1e~\xfe\r\x98x\x00\xe0\n\x86\xf8\x06$*\r\n"s;

const Clock::time_point kStart {};

Clock::time_point At(int ms)
{
    return kStart + milliseconds(ms);
}

// Bytes that arrive at a moment: the hunt is ticked at `ms`, then fed.
struct Arrival {
    int ms;
    std::string bytes;
};

struct HuntCase {
    const char* name;
    std::int32_t likely;
    std::vector<Arrival> arrivals;
    std::string passed; // everything the hunt let through
    std::vector<std::int32_t> moves; // the speeds it moved to, in order
    std::int32_t baud; // where it ends
    bool locked;
};

void PrintTo(const HuntCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpeedHuntTable : public ::testing::TestWithParam<HuntCase> { };

TEST_P(SpeedHuntTable, PassesNothingButCheckedNmeaBeforeTheLock)
{
    const HuntCase& c = GetParam();
    SpeedHunt hunt(c.likely, kStart);
    std::string passed;
    std::vector<std::int32_t> moves;
    for (const Arrival& arrival : c.arrivals) {
        if (const auto move = hunt.Tick(At(arrival.ms)))
            moves.push_back(move->baud);
        hunt.Feed(arrival.bytes, passed);
    }
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(hunt.Baud(), c.baud);
    EXPECT_EQ(hunt.Locked(), c.locked);
}

const HuntCase kHuntCases[] = {
    {"SentenceAtTheFirstSpeedLocksAtOnce",
     0,
     {{0, kRmc + "\r\n$GPGGA,whatever\r\n"}},
     kRmc + "\r\n$GPGGA,whatever\r\n",
     {},
     4800,
     true},
    {"GarbageAndBadChecksumsBeforeTheLockAreDropped",
     0,
     {{0, kGarbage + kBadSum + "\r\n" + kGarbage}, {100, kRmc + "\r\n"}},
     kRmc + "\r\n",
     {},
     4800,
     true},
    {"SentenceSplitAcrossReads",
     0,
     {{0, "\n$GPRMC,123519,A,4807.038,N,"}, {10, kRmc.substr(27) + "\r"}},
     kRmc + "\r",
     {},
     4800,
     true},
    {"LineEndAfterTheLockPasses", 0, {{0, kRmc + "\r"}, {10, "\n"}}, kRmc + "\r\n", {}, 4800, true},
    {"GarbageRunningIntoASentenceSpoilsIt", 0, {{0, "\xf0\x80" + kRmc + "\r\n"}}, "", {}, 4800, false},
    {"TextBeforeTheDollarIsNoSentence", 0, {{0, "x" + kRmc + "\r\n"}}, "", {}, 4800, false},
    {"PartLineIsDroppedWithItsSpeed",
     0,
     {{0, "\n" + kRmc.substr(0, 40)}, {2500, kRmc.substr(40) + "\r\n"}},
     "",
     {9600},
     9600,
     false},
    {"NoMoveBeforeItsTime", 0, {{2499, kGarbage}}, "", {}, 4800, false},
    {"EveryUsualSpeedInTurnThenAgain",
     0,
     {{2500, ""}, {5000, ""}, {7500, ""}, {10000, ""}, {12500, ""}, {15000, ""}, {17500, ""}},
     "",
     {9600, 38400, 115200, 19200, 57600, 4800, 9600},
     9600,
     false},
    {"FoundSpeedIsTriedFirst",
     38400,
     {{2500, ""}, {5000, ""}, {7500, ""}, {10000, ""}, {12500, ""}, {15000, ""}},
     "",
     {4800, 9600, 115200, 19200, 57600, 38400},
     38400,
     false},
    {"UnusualFoundSpeedJoinsTheRound", 250000, {{2500, ""}, {15000, ""}}, "", {4800, 9600}, 9600, false},
    {"LocksAtTheThirdSpeed",
     0,
     {{0, kGarbage}, {2500, kGarbage}, {5000, kGarbage}, {5100, "\r\n" + kRmc + "\r\n"}, {7500, kGarbage}},
     kRmc + "\r\n" + kGarbage,
     {9600, 38400},
     38400,
     true},
    {"LateTickGivesTheNewSpeedItsWholeTime", 0, {{4000, ""}, {6000, ""}, {6500, ""}}, "", {9600, 38400}, 38400, false},
    {"OverlongLineIsSkipped",
     0,
     {{0, std::string(SpeedHunt::kMaxLine, 'z') + kRmc + "\r\n"}, {10, kRmc + "\r\n"}},
     kRmc + "\r\n",
     {},
     4800,
     true},
};

INSTANTIATE_TEST_SUITE_P(Feeds, SpeedHuntTable, ::testing::ValuesIn(kHuntCases),
                         [](const auto& info) { return std::string(info.param.name); });

// However often it is ticked, and however late, the speed changes at most
// once a second (here once every kListen).
TEST(SpeedHuntTest, ChangesSpeedAtMostOnceASecond)
{
    SpeedHunt hunt(0, kStart);
    std::vector<Clock::time_point> changes {kStart};
    for (int ms = 0; ms <= 60000; ms += 7) {
        if (hunt.Tick(At(ms)))
            changes.push_back(At(ms));
    }
    ASSERT_GE(changes.size(), 20u);
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GE(changes[i] - changes[i - 1], SpeedHunt::kListen);
    static_assert(SpeedHunt::kListen >= std::chrono::seconds(1));
}

TEST(SpeedHuntTest, RemainingCountsDownToTheNextMove)
{
    SpeedHunt hunt(0, kStart);
    EXPECT_EQ(hunt.Remaining(At(1000)), SpeedHunt::kListen - milliseconds(1000));
    EXPECT_EQ(hunt.Remaining(At(9000)), Clock::duration::zero());
    ASSERT_TRUE(hunt.Tick(At(9000)));
    EXPECT_EQ(hunt.Remaining(At(9000)), SpeedHunt::kListen);
}

// What each move tells: whether bytes came at the speed it leaves, and at the
// end of a round whether any came in the whole round.
TEST(SpeedHuntTest, MovesTellWhetherBytesCame)
{
    SpeedHunt hunt(0, kStart);
    std::string passed;
    std::vector<SpeedHunt::Move> moves;
    for (int i = 1; i <= 12; ++i) {
        if (i == 2)
            hunt.Feed(kGarbage, passed); // at the second speed of the first round only
        const auto move = hunt.Tick(At(i * 2500));
        ASSERT_TRUE(move);
        moves.push_back(*move);
    }
    EXPECT_EQ(passed, "");
    for (std::size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].heard, i == 1) << i;
        EXPECT_EQ(moves[i].roundEnded, i == 5 || i == 11) << i;
    }
    EXPECT_TRUE(moves[5].heardInRound);
    EXPECT_FALSE(moves[11].heardInRound);
}

} // namespace
