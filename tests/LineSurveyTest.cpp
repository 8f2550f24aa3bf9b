/*
 * Tests LineSurvey, which is fed lines through Note, each with an overflow flag, and gives its
 * verdict through What. NoteHandOff settles the verdict as HandedOff until Reset.
 */
#include "pipeline/LineSurvey.h"
#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Finding = LineSurvey::Finding;

struct SurveyCase {
    const char* name;
    std::vector<std::string> lines;
    Finding expected;
};

const std::string kGga = NmeaChecksum::Frame("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
const std::string kGnRmc = NmeaChecksum::Frame("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");

TEST(LineSurveyTest, FindsWhatTheLinesShow)
{
    // A single broken line leaves the verdict at Nothing, but two lines that are not NMEA give
    // NotNmea. A sentence with checksum *00 counts as not NMEA here. One valid sentence anywhere
    // among the lines gives Nmea, whether the noise comes before it or after it.
    const std::vector<SurveyCase> cases = {
        {"no line", {}, Finding::Nothing},
        {"empty lines only", {"", ""}, Finding::Nothing},
        {"one broken line: the tail of a sentence", {"4.4,230394,003.1,W*6A"}, Finding::Nothing},
        {"two lines that are not NMEA", {"\x93garbage", "\x11\xfe"}, Finding::NotNmea},
        {"a wrong checksum is not NMEA", {"$GPGGA,1*00", "$GPGGA,2*00"}, Finding::NotNmea},
        {"valid NMEA after noise", {"noise", "more noise", kGga}, Finding::Nmea},
        {"noise after NMEA changes nothing", {kGga, "noise", "noise"}, Finding::Nmea},
        {"another talker's RMC", {kGga, kGnRmc}, Finding::OtherRmc},
    };
    for (const SurveyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh survey so no finding carries over from the case before.
        LineSurvey survey;
        for (const std::string& line : c.lines)
            survey.Note(line, false);
        EXPECT_EQ(survey.What(), c.expected);
    }
}

TEST(LineSurveyTest, NamesTheOtherTalker)
{
    LineSurvey survey;
    // Note returns true for the GNRMC sentence, and OtherTalker then gives "GN".
    EXPECT_TRUE(survey.Note(kGnRmc, false));
    EXPECT_EQ(survey.OtherTalker(), "GN");
}

TEST(LineSurveyTest, AnOverflowedLineIsNotNmea)
{
    LineSurvey survey;
    // The overflow flag makes even a valid GGA sentence count as not NMEA.
    survey.Note(kGga, true);
    survey.Note(kGga, true);
    EXPECT_EQ(survey.What(), Finding::NotNmea);
}

TEST(LineSurveyTest, AHandOffSettlesItUntilReset)
{
    LineSurvey survey;
    // Only the first hand-off returns true. Once the survey is settled, Note returns false until
    // Reset clears it back to Nothing.
    EXPECT_TRUE(survey.NoteHandOff());
    EXPECT_FALSE(survey.NoteHandOff());
    EXPECT_FALSE(survey.Note(kGnRmc, false));
    EXPECT_EQ(survey.What(), Finding::HandedOff);
    survey.Reset();
    EXPECT_EQ(survey.What(), Finding::Nothing);
    EXPECT_TRUE(survey.Note(kGnRmc, false));
}

} // namespace
