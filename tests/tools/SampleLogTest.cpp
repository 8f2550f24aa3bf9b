// The sample drive shipped with mmhook: what nmea-replay sends by default.
#include "pipeline/NmeaChecksum.h"
#include "tests/tools/ToolProcess.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <set>
#include <sstream>

namespace {

// Read in binary so CR bytes and exact contents survive for byte comparison.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops a trailing empty field, so one is added back: "a,b," gives "a", "b" and "". Empty
// text gives no parts.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

// The fields of a sentence, without "$" and the checksum.
std::vector<std::string> fieldsOf(const std::string& sentence)
{
    return split(sentence.substr(1, sentence.size() - 4), ',');
}

struct Sample {
    std::vector<std::string> comments;
    std::vector<std::string> sentences;
};

// Lines starting with "#" are comments and every other line is a sentence, kept in file order.
Sample loadSample()
{
    Sample sample;
    std::istringstream in(readText(NMEA_SAMPLE_LOG));
    std::string line;
    while (std::getline(in, line))
        (line.starts_with("#") ? sample.comments : sample.sentences).push_back(line);
    return sample;
}

// The sentences of one second: RMC, GGA, GSA and the GSV group.
using Second = std::vector<std::vector<std::string>>;

// Each RMC opens a new second, and the sentences after it belong to it until the next RMC;
// sentences before the first RMC are dropped.
std::vector<Second> secondsOf(const Sample& sample)
{
    std::vector<Second> seconds;
    for (const std::string& sentence : sample.sentences) {
        if (sentence.starts_with("$GPRMC"))
            seconds.emplace_back();
        if (!seconds.empty())
            seconds.back().push_back(fieldsOf(sentence));
    }
    return seconds;
}

// Turns "hhmmss" into seconds since midnight: "010203" gives 3600 + 120 + 3 = 3723.
int secondsOfDay(const std::string& time)
{
    return std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(2, 2)) * 60 + std::stoi(time.substr(4, 2));
}

// Splits whole degrees from minutes: "4807.5" with two degree digits gives 48 + 7.5 / 60 = 48.125.
// South and West become negative.
double degrees(const std::string& value, const std::string& hemisphere, int degreeDigits)
{
    const double result = std::stod(value.substr(0, degreeDigits)) + std::stod(value.substr(degreeDigits)) / 60.0;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

struct Position {
    double latitude;
    double longitude;
};

// RMC fields 3 to 6 are latitude, N/S, longitude and E/W; longitude has three degree digits.
Position positionOf(const std::vector<std::string>& rmc)
{
    return {degrees(rmc[3], rmc[4], 2), degrees(rmc[5], rmc[6], 3)};
}

// Metres between two nearby positions.
double metresBetween(Position a, Position b)
{
    // A flat-earth approximation: 111132 m per degree of latitude and 111320 m per degree of
    // longitude scaled by the cosine of the mean latitude. It holds only over short distances.
    const double latitude = (a.latitude + b.latitude) / 2 * std::numbers::pi / 180.0;
    const double north = (b.latitude - a.latitude) * 111132.0;
    const double east = (b.longitude - a.longitude) * 111320.0 * std::cos(latitude);
    return std::hypot(north, east);
}

// Degrees clockwise from north in [0, 360), with east scaled by the cosine of the starting
// latitude.
double bearing(Position a, Position b)
{
    const double latitude = a.latitude * std::numbers::pi / 180.0;
    const double north = b.latitude - a.latitude;
    const double east = (b.longitude - a.longitude) * std::cos(latitude);
    const double angle = std::atan2(east, north) * 180.0 / std::numbers::pi;
    return angle < 0 ? angle + 360.0 : angle;
}

// The smaller way round the circle: 350 and 10 give 20, not 340.
double angleBetween(double a, double b)
{
    const double difference = std::fabs(a - b);
    return difference > 180.0 ? 360.0 - difference : difference;
}

// A knot is 1852 m an hour, about 0.514 m/s.
constexpr double metresPerSecondPerKnot = 1852.0 / 3600.0;

TEST(SampleLog, IsExactlyWhatTheGeneratorMakes)
{
    const ChildProcess::Ending generated = ToolProcess::RunSampleGen({});
    ASSERT_EQ(generated.exitCode, 0) << generated.errors;
    // The shipped sample must match the generator's output byte for byte.
    EXPECT_TRUE(generated.output == readText(NMEA_SAMPLE_LOG))
        << "the committed sample differs from the generator's output; rebuild the target regenerate-sample";
}

TEST(SampleLog, StartsWithCommentsSayingWhatItIs)
{
    const std::string text = readText(NMEA_SAMPLE_LOG);
    ASSERT_TRUE(text.starts_with("# ")) << text.substr(0, 80);
    const Sample sample = loadSample();
    std::string header;
    for (const std::string& comment : sample.comments)
        header += comment + "\n";
    for (const char* word : {"nmea-replay", "Washington", "Simulated", "not a recording"})
        EXPECT_NE(header.find(word), std::string::npos) << word;
}

TEST(SampleLog, EverySentenceHasACorrectChecksum)
{
    const Sample sample = loadSample();
    ASSERT_GT(sample.sentences.size(), 1000u);
    for (const std::string& sentence : sample.sentences) {
        EXPECT_TRUE(NmeaChecksum::IsValid(sentence)) << sentence;
        EXPECT_TRUE(sentence.starts_with("$GP")) << sentence;
        // 82 characters is the limit including CR LF, which the stored lines lack, hence the added
        // 2.
        EXPECT_LE(sentence.size() + 2, 82u) << sentence; // NMEA 0183's longest sentence
    }
}

TEST(SampleLog, GivesRmcGgaGsaAndThreeGsvEverySecondForAFewMinutes)
{
    const std::vector<Second> seconds = secondsOf(loadSample());
    ASSERT_GE(seconds.size(), 180u); // three minutes at least
    ASSERT_LE(seconds.size(), 900u);
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const Second& s = seconds[i];
        // Six sentences a second: RMC, GGA, GSA and a GSV group of three parts numbered 1 to 3.
        ASSERT_EQ(s.size(), 6u) << "second " << i;
        EXPECT_EQ(s[0][0], "GPRMC");
        EXPECT_EQ(s[1][0], "GPGGA");
        EXPECT_EQ(s[2][0], "GPGSA");
        for (int part = 1; part <= 3; ++part) {
            EXPECT_EQ(s[2 + part][0], "GPGSV");
            EXPECT_EQ(s[2 + part][1], "3");
            EXPECT_EQ(s[2 + part][2], std::to_string(part));
        }
        EXPECT_EQ(s[0][1], s[1][1]) << "RMC and GGA of one second tell one time";
        if (i > 0) {
            // Each time is exactly one second after the last. A run crossing midnight would fail
            // this and the date check.
            EXPECT_EQ(secondsOfDay(s[0][1]), secondsOfDay(seconds[i - 1][0][1]) + 1) << "second " << i;
            EXPECT_EQ(s[0][9], seconds[i - 1][0][9]) << "date";
        }
    }
}

TEST(SampleLog, FixesAreValidAndAgreeAcrossSentences)
{
    for (const Second& s : secondsOf(loadSample())) {
        const std::vector<std::string>& rmc = s[0];
        const std::vector<std::string>& gga = s[1];
        const std::vector<std::string>& gsa = s[2];
        ASSERT_EQ(rmc.size(), 13u);
        // RMC field 2 is the status and field 12 the mode; both must be "A" for every fix.
        EXPECT_EQ(rmc[2], "A");
        EXPECT_EQ(rmc[12], "A");
        // Latitude, hemisphere, longitude and hemisphere must be the same in RMC (fields 3 to 6)
        // and GGA (fields 2 to 5).
        EXPECT_EQ(std::vector<std::string>(rmc.begin() + 3, rmc.begin() + 7),
                  std::vector<std::string>(gga.begin() + 2, gga.begin() + 6));
        ASSERT_EQ(gga.size(), 15u);
        EXPECT_EQ(gga[6], "1");
        ASSERT_EQ(gsa.size(), 18u);
        EXPECT_EQ(gsa[2], "3");
        std::set<std::string> used;
        // GSA fields 3 to 14 are its twelve satellite slots; empty slots are unused.
        for (int slot = 3; slot < 15; ++slot)
            if (!gsa[slot].empty())
                used.insert(gsa[slot]);
        EXPECT_EQ(std::stoi(gga[7]), static_cast<int>(used.size()));
        EXPECT_GE(used.size(), 4u);
        EXPECT_EQ(gga[8], gsa[16]) << "HDOP";
        const double pdop = std::stod(gsa[15]), hdop = std::stod(gsa[16]), vdop = std::stod(gsa[17]);
        // PDOP squared should be about HDOP squared plus VDOP squared, within 0.5.
        EXPECT_NEAR(pdop * pdop, hdop * hdop + vdop * vdop, 0.5);
        // Every satellite used is in view and heard.
        std::map<std::string, std::string> signalByPrn;
        for (int part = 3; part < 6; ++part) {
            EXPECT_EQ(s[part][3], "11");
            // Each satellite takes four fields from field 4 on: PRN, elevation, azimuth, signal.
            // The bound skips a part-filled last group, and the map keys each PRN to its signal.
            for (std::size_t field = 4; field + 3 < s[part].size(); field += 4)
                signalByPrn[s[part][field]] = s[part][field + 3];
        }
        // Eleven distinct satellites across the three GSV parts, matching the count in view in
        // field 3.
        EXPECT_EQ(signalByPrn.size(), 11u);
        for (const std::string& prn : used) {
            ASSERT_TRUE(signalByPrn.contains(prn)) << prn;
            EXPECT_FALSE(signalByPrn[prn].empty()) << prn;
        }
    }
}

TEST(SampleLog, SpeedAndCourseMatchTheMovement)
{
    const std::vector<Second> seconds = secondsOf(loadSample());
    double travelled = 0;
    int straightChecks = 0;
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        const std::vector<std::string>& before = seconds[i - 1][0];
        const std::vector<std::string>& after = seconds[i][0];
        const double speedBefore = std::stod(before[7]) * metresPerSecondPerKnot;
        const double speedAfter = std::stod(after[7]) * metresPerSecondPerKnot;
        const double moved = metresBetween(positionOf(before), positionOf(after));
        travelled += moved;
        // Distance covered in one second should be near the mean of the two speeds, within 3 m.
        EXPECT_NEAR(moved, (speedBefore + speedAfter) / 2, 3.0) << "at " << after[1];
        EXPECT_LT(speedAfter, 20.0) << "a town drive";
        const bool straight = angleBetween(std::stod(before[8]), std::stod(after[8])) < 3.0;
        // Bearing and course are compared only above 5 m/s and when the course changed by less
        // than 3°, since turns and slow movement make the bearing unreliable.
        if (speedBefore > 5.0 && speedAfter > 5.0 && straight) {
            EXPECT_LT(angleBetween(bearing(positionOf(before), positionOf(after)), std::stod(after[8])), 10.0)
                << "at " << after[1];
            ++straightChecks;
        }
    }
    // Requires enough straight stretches that the bearing check means something, and a total drive
    // of over 1.5 km.
    EXPECT_GT(straightChecks, 100);
    EXPECT_GT(travelled, 1500.0);
}

TEST(SampleLog, IsADriveThatStartsAndEndsStandingAndStopsOnTheWay)
{
    const std::vector<Second> seconds = secondsOf(loadSample());
    EXPECT_EQ(std::stod(seconds.front()[0][7]), 0.0);
    EXPECT_EQ(std::stod(seconds.back()[0][7]), 0.0);
    int standingWhileUnderway = 0;
    bool started = false;
    // The last ten seconds are left out, so the final stop does not count as a stop on the way.
    for (std::size_t i = 0; i + 10 < seconds.size(); ++i) {
        const double speed = std::stod(seconds[i][0][7]);
        started = started || speed > 5.0;
        // A second counts only at zero speed after the drive has first gone faster than 5 m/s.
        standingWhileUnderway += started && speed == 0.0 ? 1 : 0;
    }
    EXPECT_GT(standingWhileUnderway, 10); // red lights
    // A round trip: it ends near where it began, and never strays far.
    const Position start = positionOf(seconds.front()[0]);
    // Ends within 400 m of the start and never goes more than 2 km from it.
    EXPECT_LT(metresBetween(start, positionOf(seconds.back()[0])), 400.0);
    for (const Second& s : seconds)
        EXPECT_LT(metresBetween(start, positionOf(s[0])), 2000.0);
}

TEST(SampleLog, EachSecondFitsA4800BaudLine)
{
    // At 4800 baud, 10 bits a character, a second carries 480 characters;
    // a receiver must send a fix's sentences, with CR LF, within its second.
    for (const Second& s : secondsOf(loadSample())) {
        std::size_t characters = 0;
        for (const std::vector<std::string>& fields : s) {
            for (const std::string& field : fields)
                characters += field.size() + 1; // the field and its comma, or "$" for the first
            characters += 3 + 2; // "*hh" and CR LF
        }
        EXPECT_LE(characters, 480u) << "at " << s[0][1];
    }
}

} // namespace
