// The event log's lines: one per event, with the local time, the error's
// number where there is one, the port and the text.
#include "comm/EventLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace {

using ::testing::MatchesRegex;

// Sets the time zone for one test and restores the machine's after it.
class ZoneTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv("TZ");
        ::tzset();
    }

    static void UseZone(const char* zone)
    {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
};

struct StampCase {
    const char* name;
    const char* zone; // POSIX form, so no time zone database is needed
    std::time_t when;
    const char* stamp;
};

class TimeStampTest : public ZoneTest, public ::testing::WithParamInterface<StampCase> { };

TEST_P(TimeStampTest, IsLocalIso8601ToTheSecondWithTheOffset)
{
    UseZone(GetParam().zone);
    EXPECT_EQ(EventLog::TimeStamp(GetParam().when).toStdString(), GetParam().stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, TimeStampTest,
    ::testing::Values(StampCase {"Utc", "UTC0", 1'797'138'062, "2026-12-13T05:01:02+00:00"},
                      StampCase {"EastOfGreenwich", "CET-1", 1'797'138'062, "2026-12-13T06:01:02+01:00"},
                      StampCase {"WestByHalfHours", "NST3:30", 1'797'138'062, "2026-12-13T01:31:02-03:30"},
                      StampCase {"BeforeMidnightLocally", "PST8", 1'797'138'062, "2026-12-12T21:01:02-08:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneTest, ErrorLineHoldsTimeNumberPortAndText)
{
    UseZone("UTC0");
    std::ostringstream out;
    EventLog log(out, [] { return std::time_t {1'797'138'062}; });
    log.Write(8020, QStringLiteral("/dev/ttyUSB0"), QStringLiteral("The serial device stopped working."));
    EXPECT_EQ(out.str(), "2026-12-13T05:01:02+00:00 error 8020 /dev/ttyUSB0: The serial device stopped working.\n");
}

TEST_F(ZoneTest, StateLineHasNoNumber)
{
    UseZone("UTC0");
    std::ostringstream out;
    EventLog log(out, [] { return std::time_t {1'797'138'062}; });
    log.Write(0, QStringLiteral("tcp://127.0.0.1:10110"), QStringLiteral("opened"));
    EXPECT_EQ(out.str(), "2026-12-13T05:01:02+00:00 tcp://127.0.0.1:10110: opened\n");
}

TEST(EventLogTest, TextOverSeveralLinesStaysOneLine)
{
    std::ostringstream out;
    EventLog log(out);
    log.Write(8002, QStringLiteral("/dev/gps"),
              QStringLiteral("No device.\n\nSerial ports on this machine:\n  /dev/ttyS0\n"));
    EXPECT_THAT(out.str(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} error 8002 "
                             "/dev/gps: No device. Serial ports on this machine: /dev/ttyS0\n"));
}

} // namespace
