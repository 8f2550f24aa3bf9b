/*
 * Checks the simulated receiver's output: a second is eight checksummed sentences ending in an
 * RMC, equal seeds give equal bytes, Other cycles through five sentence types, a stream packs
 * whole seconds under a size cap, and Uniform stays within its half-open range. LinesOf splits the
 * output on CR LF so each test can compare it line by line.
 */
#include "tools/kit/ReceiverTraffic.h"

#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace {

// Drops each CR LF; a trailing piece without one is kept with "<no CR LF>" appended, so a count
// check fails visibly, e.g. "A\r\nB" gives {"A", "B<no CR LF>"}.
std::vector<std::string> LinesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(ReceiverTraffic, ASecondIsSevenOtherSentencesThenTheRmc)
{
    ReceiverTraffic traffic(42);
    std::string second;
    std::string rmc;
    traffic.Second(second, &rmc);
    const std::vector<std::string> lines = LinesOf(second);
    ASSERT_EQ(lines.size(), 8u) << second;
    // GSV comes three times in a row, so eight lines carry only six distinct tags.
    const std::vector<std::string> tags {"$GPGGA", "$GPGSA", "$GPGSV", "$GPGSV",
                                         "$GPGSV", "$GPVTG", "$GPGLL", "$GPRMC"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 6), tags[i]) << lines[i];
        EXPECT_TRUE(NmeaChecksum::IsValid(lines[i])) << lines[i];
    }
    EXPECT_EQ(rmc, lines.back());
    // 1700000001 s after 1970 is 2023-11-14 22:13:21 UTC.
    EXPECT_EQ(rmc.rfind("$GPRMC,221321.00,A,", 0), 0u) << rmc;
    EXPECT_NE(rmc.find(",141123,"), std::string::npos) << rmc;
}

TEST(ReceiverTraffic, TheSameSeedGivesTheSameBytesAndNoTwoRmcAlike)
{
    ReceiverTraffic first(7);
    ReceiverTraffic again(7);
    ReceiverTraffic other(8);
    std::set<std::string> rmcs;
    // The set catches any repeat: insert's second is false when the RMC was already seen.
    for (int i = 0; i < 200; ++i) {
        const std::string rmc = first.Rmc();
        EXPECT_EQ(rmc, again.Rmc());
        EXPECT_TRUE(rmcs.insert(rmc).second) << rmc;
    }
    // Compares the first RMC of each seed, since first and again have moved on.
    EXPECT_NE(ReceiverTraffic(7).Rmc(), other.Rmc());
}

TEST(ReceiverTraffic, OthersCycleThroughTheUsualSentences)
{
    ReceiverTraffic traffic(1);
    std::set<std::string> tags;
    for (int i = 0; i < 5; ++i) {
        const std::string line = traffic.Other();
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_TRUE(NmeaChecksum::IsValid(line.substr(0, line.size() - 2))) << line;
        tags.insert(line.substr(0, 6));
    }
    EXPECT_EQ(tags, (std::set<std::string> {"$GPGGA", "$GPGSA", "$GPGSV", "$GPVTG", "$GPGLL"}));
}

TEST(ReceiverTraffic, AStreamHoldsWholeSecondsWithinItsSize)
{
    ReceiverTraffic traffic(3);
    const ReceiverTraffic::Stream stream = traffic.MakeStream(64 * 1024);
    // Together the two bounds require the stream to be filled to within 4 KiB of its cap.
    EXPECT_LE(stream.bytes.size(), 64u * 1024u);
    EXPECT_GT(stream.bytes.size(), 60u * 1024u);
    const std::vector<std::string> lines = LinesOf(stream.bytes);
    // Eight lines a second means the line count is eight times the RMC count, and any stray "<no
    // CR LF>" piece breaks it.
    ASSERT_EQ(lines.size(), stream.rmcLines * 8);
    EXPECT_EQ(lines.back(), stream.lastRmc);
    std::size_t rmcs = 0;
    for (const std::string& line : lines)
        rmcs += line.rfind("$GPRMC", 0) == 0;
    EXPECT_EQ(rmcs, stream.rmcLines);
}

TEST(ReceiverTraffic, UniformStaysWithinItsBounds)
{
    ReceiverTraffic traffic(11);
    for (int i = 0; i < 10000; ++i) {
        // Half-open: -3.0 may come out but 3.0 must not.
        const double value = traffic.Uniform(-3.0, 3.0);
        EXPECT_GE(value, -3.0);
        EXPECT_LT(value, 3.0);
    }
}

} // namespace
