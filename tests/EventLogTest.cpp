// The event log's lines: one per event, with the local time, the error's
// number where there is one, the port and the text; and a reader that stops
// reading them, which never holds the program up.
#include "comm/EventLog.h"
#include "comm/LogWriter.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <sstream>

namespace {

using ::testing::MatchesRegex;

const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}";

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
                MatchesRegex(kStamp + " error 8002 /dev/gps: No device. Serial ports on this machine: /dev/ttyS0\n"));
}

struct DroppedCase {
    const char* name;
    std::size_t count;
    const char* text;
};

class DroppedNoteTest : public ::testing::TestWithParam<DroppedCase> { };

// Lines standard error did not take are told of in a line of the log's own
// form, with their number.
TEST_P(DroppedNoteTest, IsALogLineWithTheCount)
{
    EXPECT_THAT(EventLog::DroppedNote(GetParam().count),
                MatchesRegex(kStamp + " mmhook: " + GetParam().text + ": standard error was not being read\n"));
}

INSTANTIATE_TEST_SUITE_P(Counts, DroppedNoteTest,
                         ::testing::Values(DroppedCase {"One", 1, "1 log line was dropped"},
                                           DroppedCase {"Many", 250, "250 log lines were dropped"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log read back: each line is an event's, in the log's form, or the note
// for dropped lines; what it accounts for is the events that came and the
// lines the notes say were dropped.
struct Reading {
    std::size_t events = 0;
    std::size_t dropped = 0;
    bool inOrder = true;
    std::vector<std::string> strangers; // neither
};

Reading Read(const std::string& text)
{
    const std::regex event("2026-12-13T05:01:02\\+00:00 /dev/gps: event ([0-9]+)");
    const std::regex note(kStamp
                          + " mmhook: ([0-9]+) log lines? (was|were) dropped: standard error was not being read");
    Reading reading;
    int last = -1;
    std::istringstream in(text);
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, event)) {
            ++reading.events;
            reading.inOrder = reading.inOrder && std::stoi(match[1]) > last;
            last = std::stoi(match[1]);
        } else if (std::regex_match(line, match, note)) {
            reading.dropped += std::stoul(match[1]);
        } else {
            reading.strangers.push_back(line);
        }
    }
    return reading;
}

// A log whose reader stopped reading: every Write returns at once; once the
// reader reads again it gets the lines that found room, whole and in order,
// and notes that count every line that did not.
TEST_F(ZoneTest, AReaderThatStopsHoldsNoWriteUpAndIsToldHowManyLinesWereDropped)
{
    UseZone("UTC0");
    StalledPipe pipe;
    LogWriter writer(pipe.WriteFd(), &EventLog::DroppedNote, 10);
    EventLog log(writer, [] { return std::time_t {1'797'138'062}; });
    constexpr std::size_t kEvents = 200;
    pipe.StopReading();
    std::future<void> writes = std::async(std::launch::async, [&log] {
        for (std::size_t event = 0; event < kEvents; ++event)
            log.Write(0, QStringLiteral("/dev/gps"), QStringLiteral("event %1").arg(event));
    });
    const bool returned = writes.wait_for(kTestGuard) == std::future_status::ready;
    pipe.ReadAgain();
    ASSERT_TRUE(WaitUntil(
        [&] {
            pipe.Drain();
            const Reading reading = Read(pipe.Text());
            return reading.events + reading.dropped >= kEvents;
        },
        kTestGuard))
        << pipe.Text();
    EXPECT_TRUE(returned) << "a Write waited for the reader";

    const Reading reading = Read(pipe.Text());
    EXPECT_EQ(reading.events + reading.dropped, kEvents) << pipe.Text();
    EXPECT_GT(reading.dropped, 0U) << "nothing was dropped: the test proves nothing";
    EXPECT_TRUE(reading.inOrder) << pipe.Text();
    EXPECT_TRUE(reading.strangers.empty()) << reading.strangers.front();
}

} // namespace
