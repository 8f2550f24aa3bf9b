/*
 * Checks the NMEA sentences FixFormatter builds from one Fix. Each test formats a sample fix,
 * checks the checksum and strips the framing through bodyOf, then compares the body whole or a
 * slice of it. A parameter table covers the degree-and-minute encoding of positions, including
 * rounding that carries into the next degree, and two single tests cover course wrap-around and
 * the UTC day rollover.
 */
#include "tools/samplegen/FixFormatter.h"
#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

SatelliteView satellite(int prn, double elevation, double azimuth, std::optional<int> snr, bool used)
{
    return SatelliteView {prn, elevation, azimuth, snr, used};
}

Fix sampleFix()
{
    Fix fix;
    // 13:58:20 UTC on 8 June 2024 gives the time field 135820.00 and the RMC date 080624.
    fix.time = sys_days {2024y / June / 8} + 13h + 58min + 20s;
    // 38.5° is 38° 30' and -77.25° is 77° 15' west, hence 3830.0000,N and 07715.0000,W.
    fix.position = {38.5, -77.25};
    fix.speed = 10.0; // 19.44 knots
    fix.course = 90.04;
    fix.altitude = 6.25;
    fix.geoidSeparation = -33.2;
    fix.magneticVariation = -10.8;
    // Four satellites are used, so GGA counts 04 and GSA lists four PRNs; PRN 13 is unused and has
    // no SNR, so it appears only in GSV, with an empty last field.
    fix.sky = {satellite(2, 71.4, 38.2, 48, true), satellite(5, 21, 296, 33, true), satellite(10, 33, 178, 35, true),
               satellite(12, 55, 262, 44, true), satellite(13, 4, 211, std::nullopt, false)};
    // These come out rounded as 2.0,1.0,1.7 at the end of GSA, and 1.01 also as GGA's 1.0.
    fix.dop = {2.04, 1.01, 1.74};
    return fix;
}

// The body of a sentence, between "$" and "*", after checking its checksum.
std::string bodyOf(const std::string& sentence)
{
    EXPECT_TRUE(NmeaChecksum::IsValid(sentence)) << sentence;
    // Drops the leading "$" and the last three characters, "*" and two checksum digits; the
    // expected bodies show these sentences carry no line end.
    return sentence.substr(1, sentence.size() - 4);
}

TEST(FixFormatter, WritesRmc)
{
    EXPECT_EQ(bodyOf(FixFormatter::rmc(sampleFix())),
              "GPRMC,135820.00,A,3830.0000,N,07715.0000,W,19.4,90.0,080624,10.8,W,A");
}

TEST(FixFormatter, WritesGga)
{
    EXPECT_EQ(bodyOf(FixFormatter::gga(sampleFix())),
              "GPGGA,135820.00,3830.0000,N,07715.0000,W,1,04,1.0,6.2,M,-33.2,M,,");
}

TEST(FixFormatter, WritesGsaWithTwelveSlots)
{
    // The four used PRNs fill four of the twelve slots; the other eight stay empty.
    EXPECT_EQ(bodyOf(FixFormatter::gsa(sampleFix())), "GPGSA,A,3,02,05,10,12,,,,,,,,,2.0,1.0,1.7");
}

TEST(FixFormatter, WritesGsvFourSatellitesASentence)
{
    const std::vector<std::string> group = FixFormatter::gsv(sampleFix());
    // Five satellites at four per sentence make two sentences; the second holds PRN 13 alone,
    // elevation 4 padded to 04.
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(bodyOf(group[0]), "GPGSV,2,1,05,02,71,038,48,05,21,296,33,10,33,178,35,12,55,262,44");
    EXPECT_EQ(bodyOf(group[1]), "GPGSV,2,2,05,13,04,211,");
}

TEST(FixFormatter, SendsRmcGgaGsaThenGsv)
{
    const std::vector<std::string> all = FixFormatter::sentences(sampleFix());
    // One RMC, one GGA, one GSA and the two GSV sentences.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].substr(0, 6), "$GPRMC");
    EXPECT_EQ(all[1].substr(0, 6), "$GPGGA");
    EXPECT_EQ(all[2].substr(0, 6), "$GPGSA");
    EXPECT_EQ(all[3].substr(0, 6), "$GPGSV");
    EXPECT_EQ(all[4].substr(0, 6), "$GPGSV");
}

struct PositionCase {
    double latitude;
    double longitude;
    std::string fields;
};

class Positions : public ::testing::TestWithParam<PositionCase> { };

TEST_P(Positions, AreDegreesAndMinutesWithHemisphere)
{
    Fix fix = sampleFix();
    fix.position = {GetParam().latitude, GetParam().longitude};
    const std::string body = bodyOf(FixFormatter::gga(fix));
    // Offset 16 skips "GPGSA"-length prefix "GPGGA,135820.00,", so the compared slice starts at
    // the latitude.
    EXPECT_EQ(body.substr(16, GetParam().fields.size()), GetParam().fields) << body;
}

// 9.9999999° has 59.999994 minutes, which round at four places to 60.0000 and carry into
// 1000.0000; 59.99994 minutes stay 5159.9999, while 59.99996 carry to 5200.0000.
INSTANTIATE_TEST_SUITE_P(Table, Positions,
                         ::testing::Values(PositionCase {38.89221, -77.03025, "3853.5326,N,07701.8150,W"},
                                           PositionCase {-33.5, 151.25, "3330.0000,S,15115.0000,E"},
                                           PositionCase {0.0, 0.0, "0000.0000,N,00000.0000,E"},
                                           PositionCase {9.9999999, -179.9999999, "1000.0000,N,18000.0000,W"},
                                           PositionCase {51.0 + 59.99994 / 60, 5.0 + 0.00004 / 60,
                                                         "5159.9999,N,00500.0000,E"},
                                           PositionCase {51.0 + 59.99996 / 60, -0.5, "5200.0000,N,00030.0000,W"}));

TEST(FixFormatter, CourseStaysBelow360)
{
    Fix fix = sampleFix();
    fix.course = 359.97;
    // 359.97 rounds at one place to 360.0, which must be written as 0.0.
    EXPECT_NE(FixFormatter::rmc(fix).find(",19.4,0.0,080624,"), std::string::npos) << FixFormatter::rmc(fix);
}

TEST(FixFormatter, TimeAndDateFollowUtc)
{
    Fix fix = sampleFix();
    fix.time = sys_days {2025y / December / 31} + 23h + 59min + 59s;
    EXPECT_EQ(bodyOf(FixFormatter::rmc(fix)).substr(6, 10), "235959.00,");
    // One second past 23:59:59 on 31 December 2025 resets the time to 000000.00 and the date to
    // 010126.
    fix.time += 1s;
    const std::string body = bodyOf(FixFormatter::rmc(fix));
    EXPECT_EQ(body.substr(6, 10), "000000.00,");
    EXPECT_NE(body.find(",010126,"), std::string::npos) << body;
}

} // namespace
