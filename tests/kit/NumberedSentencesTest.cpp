/*
 * Tests the generator of numbered sentences. Rmc(n) gives a "$GPRMC," sentence with a valid
 * checksum, different for each n. RmcNumber reads n back from exactly one whole report and gives
 * -1 for anything else. Other(n) gives valid sentences that are never RMC.
 */
#include "tools/kit/NumberedSentences.h"

#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>
#include <set>

namespace {

TEST(NumberedSentences, MakesValidDistinctRmcSentences)
{
    std::set<std::string> seen;
    // The values cross the points where the number gains a digit. A failed set insert reveals a
    // duplicate.
    for (std::uint64_t n : {0ULL, 1ULL, 999ULL, 1000ULL, 999999ULL, 1000000ULL, 123456789ULL}) {
        const std::string rmc = NumberedSentences::Rmc(n);
        EXPECT_EQ(rmc.rfind("$GPRMC,", 0), 0u) << rmc;
        EXPECT_TRUE(NmeaChecksum::IsValid(rmc)) << rmc;
        EXPECT_TRUE(seen.insert(rmc).second) << rmc;
    }
    // Pins the exact text for n = 1, including its checksum, so any change to the format shows up.
    EXPECT_EQ(NumberedSentences::Rmc(1), "$GPRMC,000001.00,A,4807.001,N,01131.000,E,022.4,084.4,000001,003.1,W*4C");
}

TEST(NumberedSentences, RecognisesItsOwnReportsAgain)
{
    for (std::uint64_t n : {0ULL, 7ULL, 1000ULL, 123456789ULL}) {
        EXPECT_EQ(NumberedSentences::RmcNumber(NumberedSentences::Rmc(n)), static_cast<std::int64_t>(n));
        // A trailing CR LF is still accepted, while a lone LF is rejected, as the LoneLineFeed
        // case below shows.
        EXPECT_EQ(NumberedSentences::RmcNumber(NumberedSentences::Rmc(n) + "\r\n"), static_cast<std::int64_t>(n));
    }
}

struct NotAReport {
    const char* name;
    std::string line;
};

class NumberedSentencesRejects : public ::testing::TestWithParam<NotAReport> { };

TEST_P(NumberedSentencesRejects, AnythingButOneWholeReport)
{
    EXPECT_EQ(NumberedSentences::RmcNumber(GetParam().line), -1) << GetParam().line;
}

const std::string kFive = NumberedSentences::Rmc(5);

INSTANTIATE_TEST_SUITE_P(
    Lines, NumberedSentencesRejects,
    ::testing::Values(NotAReport {"Empty", ""}, NotAReport {"CutShort", kFive.substr(0, kFive.size() - 4)},
                      NotAReport {"TwoMixed", kFive.substr(0, 30) + NumberedSentences::Rmc(6).substr(30)},
                      NotAReport {"LoneLineFeed", kFive + "\n"}, NotAReport {"TwoReports", kFive + "\r\n" + kFive},
                      NotAReport {"OtherSentence", NumberedSentences::Other(0)}),
    [](const auto& info) { return info.param.name; });

TEST(NumberedSentences, OthersAreValidAndNeverRmc)
{
    std::set<std::string> tags;
    // Numbers 0 to 7 must between them give exactly these four tags and no others.
    for (std::uint64_t n = 0; n < 8; ++n) {
        const std::string other = NumberedSentences::Other(n);
        EXPECT_TRUE(NmeaChecksum::IsValid(other)) << other;
        EXPECT_EQ(other.find("RMC"), std::string::npos) << other;
        tags.insert(other.substr(0, 6));
    }
    EXPECT_EQ(tags, (std::set<std::string> {"$GPGGA", "$GPGSA", "$GPGSV", "$GPVTG"}));
}

} // namespace
