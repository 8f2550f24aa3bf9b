// What standard error hears of the automatic speed, and the speed found kept
// in the state file.
#include "app/SpeedHuntLog.h"
#include "app/Settings.h"
#include "comm/CommPort.h"
#include "comm/EventLog.h"
#include "tests/support/FileState.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// The log's lines carry a time stamp; the tests hold the clock still.
constexpr std::time_t kNow = 1'797'138'062;

// `lines` as the event log writes them at kNow: each with the time stamp first.
std::string Stamped(const std::string& lines)
{
    const std::string stamp = EventLog::TimeStamp(kNow).toStdString() + " ";
    std::string stamped;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        stamped += stamp + lines.substr(start, end - start + 1);
        start = end + 1;
    }
    return stamped;
}

struct LogCase {
    const char* name;
    std::function<void(CommPort&)> hunt; // the port's signals, in order
    std::string said; // all that was written
};

void PrintTo(const LogCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpeedHuntLogTable : public ::testing::TestWithParam<LogCase> { };

// A few lines per hunt, not one per speed: the start, the first vain round,
// the lock.
TEST_P(SpeedHuntLogTable, SaysWhatTheHuntDoes)
{
    TempFolder config;
    Settings settings(QString::fromStdString(config.PathOf("mmhook.conf")));
    ASSERT_TRUE(settings.Load().empty());
    CommPort port;
    port.SetPortName(QStringLiteral("/dev/ttyACM0"));
    std::ostringstream out;
    EventLog events(out, [] { return kNow; });
    const SpeedHuntLog log(port, settings, events);
    GetParam().hunt(port);
    EXPECT_EQ(out.str(), Stamped(GetParam().said));
}

const std::string kStart = "/dev/ttyACM0: looking for the line speed, starting at 4800 baud\n";
const std::string kWrongSpeed = "/dev/ttyACM0: Receiving bytes that are not NMEA: wrong speed? No speed gave "
                                "NMEA yet; still trying\n";
const std::string kSilence = "/dev/ttyACM0: nothing received at any speed yet; still trying\n";

void Round(CommPort& port, bool heard)
{
    for (const int baud : {9600, 38400, 115200, 19200, 57600, 4800})
        emit port.SpeedHunting(baud, heard);
    emit port.SpeedHuntRoundEnded(heard);
}

const LogCase kLogCases[] = {
    {"StartOnly", [](CommPort& port) { emit port.SpeedHunting(4800, false); }, kStart},
    {"EveryChangeAfterTheStartIsQuiet",
     [](CommPort& port) {
         emit port.SpeedHunting(4800, false);
         emit port.SpeedHunting(9600, true);
         emit port.SpeedHunting(38400, true);
     },
     kStart},
    {"WrongSpeedToldOnceAcrossRounds",
     [](CommPort& port) {
         emit port.SpeedHunting(4800, false);
         Round(port, true);
         Round(port, true);
     },
     kStart + kWrongSpeed},
    {"SilenceToldApart",
     [](CommPort& port) {
         emit port.SpeedHunting(4800, false);
         Round(port, false);
     },
     kStart + kSilence},
    {"LockTold",
     [](CommPort& port) {
         emit port.SpeedHunting(4800, false);
         emit port.SpeedHunting(9600, true);
         emit port.SpeedLocked(9600);
     },
     kStart + "/dev/ttyACM0: NMEA found at 9600 baud\n"},
    {"NewHuntAfterALockIsToldAgain",
     [](CommPort& port) {
         emit port.SpeedHunting(4800, false);
         emit port.SpeedLocked(4800);
         emit port.SpeedHunting(4800, false);
         Round(port, true);
     },
     kStart + "/dev/ttyACM0: NMEA found at 4800 baud\n" + kStart + kWrongSpeed},
};

INSTANTIATE_TEST_SUITE_P(Hunts, SpeedHuntLogTable, ::testing::ValuesIn(kLogCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The speed found is kept for the next start, in the state file and never in
// the settings; finding the kept one again leaves the state file alone.
TEST(SpeedHuntLogTest, KeepsTheSpeedFoundInTheStateFile)
{
    TempFolder config;
    TempFolder state;
    const QString path = QString::fromStdString(config.PathOf("mmhook.conf"));
    const QString statePath = QString::fromStdString(state.PathOf("mmhook/state"));
    Settings settings(path, statePath);
    ASSERT_TRUE(settings.Load().empty());
    CommPort port;
    std::ostringstream out;
    EventLog events(out, [] { return kNow; });
    const SpeedHuntLog log(port, settings, events);
    emit port.SpeedLocked(38400);
    EXPECT_EQ(state.Read("mmhook/state"), "found-baud=38400\n");
    EXPECT_TRUE(config.Names().empty());
    ASSERT_FALSE(state.Write("mmhook/state", "; kept\nfound-baud = 38400\n").empty());
    const FileState kept = StateOf(state, "mmhook/state");
    emit port.SpeedLocked(38400);
    EXPECT_EQ(StateOf(state, "mmhook/state"), kept);
    Settings next(path, statePath);
    ASSERT_TRUE(next.Load().empty());
    EXPECT_EQ(next.FoundBaud(), 38400);
}

// A state file that cannot be written costs only a line on standard error.
TEST(SpeedHuntLogTest, StateThatCannotBeWrittenIsTold)
{
    TempFolder config;
    TempFolder state; // a folder in the state file's place: it cannot be written
    Settings settings(QString::fromStdString(config.PathOf("mmhook.conf")), QString::fromStdString(state.Path()));
    CommPort port;
    std::ostringstream out;
    EventLog events(out, [] { return kNow; });
    const SpeedHuntLog log(port, settings, events);
    emit port.SpeedLocked(9600);
    EXPECT_THAT(out.str(), HasSubstr("NMEA found at 9600 baud\n"));
    EXPECT_THAT(out.str(), HasSubstr("the speed found could not be kept: " + state.Path() + ": cannot be written"));
}

} // namespace
