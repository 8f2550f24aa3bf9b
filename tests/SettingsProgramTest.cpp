// The program with its settings file, as a user starts it from the desktop:
// what the file names is used, the command line wins for its run, a start
// that changes nothing writes nothing, and the automatic speed finds a
// receiver that talks at one speed only and keeps the speed in the state
// folder, never in the settings file.
#include "tests/support/FileState.h"
#include "tests/support/FixedSpeedReceiver.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/FolderWatch.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/ReceiverStandIn.h"
#include "tools/kit/ReceiverTraffic.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A full round of the speed hunt and more: a guard against hangs only.
constexpr std::chrono::seconds kHuntGuard {90};

std::string Binary()
{
    return ProgramUnderTest::Path();
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SettingsProgramTest : public ::testing::Test {
protected:
    // The usual settings file, $XDG_CONFIG_HOME/mmhook/mmhook.conf.
    std::string WriteUsualSettings(const std::string& content)
    {
        ::mkdir(config.PathOf("mmhook").c_str(), 0755);
        return config.Write("mmhook/mmhook.conf", content);
    }

    // Settings naming `port`, the hand-off folder and go=true, then `more`.
    std::string SettingsFor(const PseudoTerminal& port, const std::string& more = "") const
    {
        return "[General]\nport=" + port.Path() + "\ndir=" + handoff.Path() + "\ngo=true\n" + more;
    }

    // Starts the program in a folder of its own with `arguments`; its output
    // goes to the file `logPath` where one is given, to be read while it runs.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, const std::string& logPath = {})
    {
        ChildProcess::Request request = ChildProcess::Request::Of({Binary()});
        request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
        request.environment
            = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config.Path(), "XDG_STATE_HOME=" + state.Path()};
        request.workingFolder = start.Path();
        if (!logPath.empty()) {
            request.output = ChildProcess::Output::kLogFile;
            request.logPath = logPath;
        }
        return std::make_unique<ChildProcess>(request);
    }

    // Ends the program as the desktop does when the session ends.
    static ChildProcess::Ending End(ChildProcess& program)
    {
        program.Signal(SIGTERM);
        return program.Finish(kTestGuard);
    }

    // The number of the sentence handed off in the hand-off folder, once one is.
    std::int64_t WaitForHandoff(std::chrono::milliseconds guard = kTestGuard) const
    {
        std::int64_t number = -1;
        static_cast<void>(WaitUntil(
            [&] {
                number = NumberedSentences::RmcNumber(handoff.Read("mmfile.dat").value_or(""));
                return number >= 0;
            },
            guard));
        return number;
    }

    TempFolder config; // XDG_CONFIG_HOME
    TempFolder state; // XDG_STATE_HOME
    TempFolder handoff; // the hand-off folder the settings name
    TempFolder start; // where the program starts; nothing is written there
};

// Started with no option at all, as the desktop entry starts it.
TEST_F(SettingsProgramTest, UsualSettingsFileAloneStartsTheHandOff)
{
    PseudoTerminal terminal;
    WriteUsualSettings(SettingsFor(terminal));
    const FileState before = StateOf(config, "mmhook/mmhook.conf");
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    const auto program = Start({});
    EXPECT_GE(WaitForHandoff(), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_THAT(ending.errors, Not(HasSubstr("mmhook:")));
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), before);
    EXPECT_THAT(handoff.Names(), IsEmpty());
    EXPECT_THAT(start.Names(), IsEmpty());
    EXPECT_THAT(state.Names(), IsEmpty());
}

// Two receivers, two folders, two menu entries: each names its own file.
TEST_F(SettingsProgramTest, SettingsOptionNamesAnotherFile)
{
    PseudoTerminal terminal;
    TempFolder elsewhere;
    const std::string path = elsewhere.Write("boat.conf", SettingsFor(terminal));
    const FileState before = StateOf(elsewhere, "boat.conf");
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    const auto program = Start({"--settings", path});
    EXPECT_GE(WaitForHandoff(), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(StateOf(elsewhere, "boat.conf"), before);
    EXPECT_THAT(config.Names(), IsEmpty());
}

// The file names a silent port; the command line names another, which is read.
TEST_F(SettingsProgramTest, CommandLinePortWinsAndIsNotSaved)
{
    PseudoTerminal named;
    PseudoTerminal other;
    WriteUsualSettings(SettingsFor(named));
    const FileState before = StateOf(config, "mmhook/mmhook.conf");
    FixedSpeedReceiver receiver(other, B4800, milliseconds(20));
    const auto program = Start({"--port", other.Path()});
    EXPECT_GE(WaitForHandoff(), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), before);
}

TEST_F(SettingsProgramTest, StartWithoutSettingsFileCreatesNone)
{
    PseudoTerminal terminal;
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    const auto program = Start({"--port", terminal.Path(), "--dir", handoff.Path(), "--go"});
    EXPECT_GE(WaitForHandoff(), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_THAT(ending.errors, Not(HasSubstr("mmhook:")));
    EXPECT_THAT(config.Names(), IsEmpty());
}

// A bad speed in the file is told once and the default speed used; the rest
// of the file still counts.
TEST_F(SettingsProgramTest, BadValueIsToldOnceAndItsDefaultUsed)
{
    PseudoTerminal terminal;
    const std::string path = WriteUsualSettings(SettingsFor(terminal, "baud=fast\n"));
    const FileState before = StateOf(config, "mmhook/mmhook.conf");
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    const auto program = Start({});
    EXPECT_GE(WaitForHandoff(), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_EQ(Count(ending.errors, "mmhook: " + path + ": baud: 'fast' is not a baud rate"), 1u) << ending.errors;
    EXPECT_EQ(Count(ending.errors, "mmhook: "), 1u) << ending.errors;
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), before);
}

// Everything handed off, as seen at each hand-off: each one must be a whole
// sentence the receiver sent at its own speed, never a line of what a wrong
// speed made.
struct HandoffLog {
    std::vector<std::string> seen;
    std::vector<std::string> strays; // anything else
};

void Collect(FolderWatch& watch, const TempFolder& handoff, const std::function<bool(const std::string&)>& sent,
             HandoffLog& log)
{
    for (const FolderWatch::Event& event : watch.Drain()) {
        if (event.name != "mmfile.dat")
            continue;
        const std::optional<std::string> content = handoff.Read("mmfile.dat");
        if (!content)
            continue;
        if (!sent(*content))
            log.strays.push_back(content->substr(0, 80));
        else if (log.seen.empty() || log.seen.back() != *content)
            log.seen.push_back(*content);
    }
}

bool IsNumberedSentence(const std::string& content)
{
    const std::int64_t number = NumberedSentences::RmcNumber(content);
    return number >= 0 && content == NumberedSentences::Rmc(static_cast<std::uint64_t>(number)) + "\r\n";
}

// The RMC lines of `stream`, each with its CR LF.
std::set<std::string> RmcLines(const std::string& stream)
{
    std::set<std::string> lines;
    std::istringstream in(stream);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("$GPRMC"))
            lines.insert(line + "\n");
    }
    return lines;
}

// The receiver stand-in's UART talks at 38400 baud. Started from its
// settings, with baud=auto, the program hunts from 4800 on; every hand-off is
// one of the receiver's RMC sentences, byte for byte, and the speed found is
// remembered.
TEST_F(SettingsProgramTest, AutomaticSpeedFindsTheReceiverStandIn)
{
    ReceiverStandIn standIn(38400);
    const std::string stream = ReceiverTraffic(21).MakeStream(16 * 1024).bytes;
    const std::set<std::string> rmc = RmcLines(stream);
    ASSERT_GT(rmc.size(), 20u);
    WriteUsualSettings("[General]\nport=" + standIn.Path() + "\ndir=" + handoff.Path() + "\ngo=true\nbaud=auto\n");
    FolderWatch watch(handoff.Path(), IN_MOVED_TO);
    HandoffLog log;
    standIn.StartSending(stream);
    const auto program = Start({});
    const auto sent = [&](const std::string& content) { return rmc.contains(content); };
    ASSERT_TRUE(WaitUntil(
        [&] {
            static_cast<void>(watch.WaitReadable(100));
            Collect(watch, handoff, sent, log);
            return log.seen.size() >= 10 || !log.strays.empty();
        },
        kHuntGuard));
    standIn.Stop();
    const ChildProcess::Ending ending = End(*program);

    EXPECT_THAT(log.strays, IsEmpty());
    EXPECT_THAT(ending.errors, HasSubstr("looking for the line speed, starting at 4800 baud"));
    EXPECT_THAT(ending.errors, HasSubstr("NMEA found at 38400 baud"));
    EXPECT_EQ(state.Read("mmhook/state"), "found-baud=38400\n");
}

// A settings file written by hand: comments, no [General] header, keys in an
// order of their own, spaces around "=".
std::string HandWritten(const PseudoTerminal& port, const TempFolder& handoff)
{
    return "# mmhook on the boat: the u-blox on the mast\n"
           "baud = auto\n"
           "\n"
           "; where the map looks\n"
           "dir = "
        + handoff.Path()
        + "\n"
          "port = "
        + port.Path()
        + "   ; by-id would be better\n"
          "go = yes\n";
}

// This receiver talks at 38400 baud only and, at the wrong speeds, sends
// lines that name $GPRMC and fail their checksum: none is handed off, the
// hand-off follows the receiver to its last sentence, and the next start
// tries the speed found first. The speed found goes to the state folder; the
// settings file, written by hand, stays byte for byte as it was, both times.
TEST_F(SettingsProgramTest, AutomaticSpeedHandsOffNothingElseAndTriesTheFoundSpeedFirst)
{
    PseudoTerminal terminal;
    WriteUsualSettings(HandWritten(terminal, handoff));
    const FileState written = StateOf(config, "mmhook/mmhook.conf");
    FolderWatch watch(handoff.Path(), IN_MOVED_TO);
    HandoffLog log;
    {
        FixedSpeedReceiver receiver(terminal, B38400, milliseconds(50));
        const auto program = Start({});
        ASSERT_TRUE(WaitUntil(
            [&] {
                static_cast<void>(watch.WaitReadable(100));
                Collect(watch, handoff, IsNumberedSentence, log);
                return log.seen.size() >= 20 || !log.strays.empty();
            },
            kHuntGuard));
        receiver.Stop();
        const std::string last = receiver.Sent().back();
        const bool caughtUp = WaitUntil([&] { return handoff.Read("mmfile.dat") == last; }, kTestGuard);
        Collect(watch, handoff, IsNumberedSentence, log);
        const ChildProcess::Ending ending = End(*program);

        EXPECT_TRUE(caughtUp) << "the last sentence sent was not handed off";
        EXPECT_THAT(log.strays, IsEmpty());
        EXPECT_GT(receiver.WrongSpeedLines(), 0u);
        EXPECT_THAT(ending.errors, HasSubstr("looking for the line speed, starting at 4800 baud"));
        EXPECT_THAT(ending.errors, HasSubstr("NMEA found at 38400 baud"));
    }
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), written);
    EXPECT_THAT(config.Names(), ::testing::ElementsAre("mmhook"));
    EXPECT_EQ(state.Read("mmhook/state"), "found-baud=38400\n");

    // The next start: found at once, and neither file, both already right, is written.
    const FileState kept = StateOf(state, "mmhook/state");
    FixedSpeedReceiver receiver(terminal, B38400, milliseconds(50));
    const auto program = Start({});
    EXPECT_GE(WaitForHandoff(kHuntGuard), 0);
    const ChildProcess::Ending ending = End(*program);
    EXPECT_THAT(ending.errors, HasSubstr("starting at 38400 baud"));
    EXPECT_EQ(Count(ending.errors, "looking for the line speed"), 1u) << ending.errors;
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), written);
    EXPECT_EQ(StateOf(state, "mmhook/state"), kept);
}

// A settings file from an earlier version keeps the speed found in it: the
// speed is still tried first, but the file is never written again; the state
// folder takes the speed from then on.
TEST_F(SettingsProgramTest, FoundSpeedInAnOldSettingsFileIsTriedAndLeftAlone)
{
    PseudoTerminal terminal;
    WriteUsualSettings(SettingsFor(terminal, "baud=auto\nfound-baud=38400\n"));
    const FileState before = StateOf(config, "mmhook/mmhook.conf");
    FixedSpeedReceiver receiver(terminal, B38400, milliseconds(50));
    const auto program = Start({});
    EXPECT_GE(WaitForHandoff(kHuntGuard), 0);
    const ChildProcess::Ending ending = End(*program);

    EXPECT_THAT(ending.errors, HasSubstr("starting at 38400 baud"));
    EXPECT_EQ(StateOf(config, "mmhook/mmhook.conf"), before);
    EXPECT_EQ(state.Read("mmhook/state"), "found-baud=38400\n");
}

struct MissingFolderCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<int> status; // the exit status once the refusal is told; none: the window stays open
};

void PrintTo(const MissingFolderCase& c, std::ostream* out)
{
    *out << c.name;
}

class MissingFolderTable : public SettingsProgramTest, public ::testing::WithParamInterface<MissingFolderCase> { };

// The folder the settings name is not there at start (a stick not mounted
// yet): "Go" refuses it with 8040, in the window, which stays open, as
// without one, which ends with the folder's status. No other folder is
// used in its stead, the working folder least of all.
TEST_P(MissingFolderTable, GoRefusesItAndUsesNoOther)
{
    PseudoTerminal terminal;
    TempFolder logs;
    const std::string missing = handoff.PathOf("stick");
    WriteUsualSettings("port=" + terminal.Path() + "\ndir=" + missing + "\ngo=true\n");
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    const std::string log = logs.PathOf("log");
    const auto program = Start(GetParam().arguments, log);
    const auto logged = [&] { return logs.Read("log").value_or(""); };
    const std::string refusal = "error 8040 " + terminal.Path() + ": '" + missing + "' does not exist";
    ASSERT_TRUE(WaitUntil([&] { return logged().find(refusal) != std::string::npos; }, kTestGuard)) << logged();

    if (GetParam().status) {
        ASSERT_TRUE(program->WaitForEnd(kTestGuard)) << logged();
        EXPECT_EQ(program->ExitCode(), GetParam().status) << logged();
    } else {
        EXPECT_TRUE(program->Running()) << logged();
        EXPECT_EQ(End(*program).exitCode, 0) << logged();
    }
    EXPECT_THAT(logged(), Not(HasSubstr("mmhook: "))) << "the folder was not taken as the settings name it";
    EXPECT_THAT(start.Names(), IsEmpty());
    EXPECT_THAT(handoff.Names(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Runs, MissingFolderTable,
                         ::testing::Values(MissingFolderCase {"Window", {}, std::nullopt},
                                           MissingFolderCase {"NoWindow", {"--no-window"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DemoCase {
    const char* name;
    std::vector<std::string> arguments; // passed on to mmhook by the demo
    std::string usersSettings; // the user's own ~/.config/mmhook/mmhook.conf
    std::vector<std::string> told; // on standard error, DEMO standing for the demo's folder
    std::optional<std::string> demoState; // the demo's own state file at the end; none: not written
};

void PrintTo(const DemoCase& c, std::ostream* out)
{
    *out << c.name;
}

// The environment's `name`, which the test's build sets; empty without it.
std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The number of entries in the folder at `path`.
std::ptrdiff_t EntriesIn(const std::string& path)
{
    const std::filesystem::directory_iterator entries(path);
    return std::distance(begin(entries), end(entries));
}

class DemoTable : public ::testing::TestWithParam<DemoCase> { };

// The demo as scripts/run.sh starts it once it has built: the simulated
// receiver and mmhook, in a home folder where the user's own settings and
// state already are. The demo reads neither and writes neither; what its run
// keeps goes to the demo's folder.
TEST_P(DemoTable, LeavesTheUsersSettingsAndStateAsTheyWere)
{
    TempFolder home;
    TempFolder demo;
    TempFolder logs;
    std::filesystem::create_directories(home.PathOf(".config/mmhook"));
    std::filesystem::create_directories(home.PathOf(".local/state/mmhook"));
    home.Write(".config/mmhook/mmhook.conf", GetParam().usersSettings);
    home.Write(".local/state/mmhook/state", "found-baud=38400\n");
    const FileState settingsBefore = StateOf(home, ".config/mmhook/mmhook.conf");
    const FileState stateBefore = StateOf(home, ".local/state/mmhook/state");

    ChildProcess::Request request
        = ChildProcess::Request::Of({"bash", FromEnvironment("MMHOOK_SOURCE_DIR") + "/scripts/demo.sh"});
    request.argv.insert(request.argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    request.environment = {"HOME=" + home.Path(), "QT_QPA_PLATFORM=offscreen", "MMHOOK_DEMO_DIR=" + demo.Path(),
                           "MMHOOK_BUILD_DIR=" + FromEnvironment("MMHOOK_BUILD_DIR")};
    request.unset = {"XDG_CONFIG_HOME", "XDG_STATE_HOME"};
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = logs.PathOf("log");
    ChildProcess run(request);
    const auto logged = [&] { return logs.Read("log").value_or(""); };
    const auto toldAll = [&] {
        for (std::string told : GetParam().told) {
            if (const std::size_t at = told.find("DEMO"); at != std::string::npos)
                told.replace(at, 4, demo.Path());
            if (logged().find(told) == std::string::npos)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(
        WaitUntil([&] { return demo.Read("mmfile.dat").value_or("").starts_with("$GPRMC") && toldAll(); }, kHuntGuard))
        << logged();
    // As a terminal's ^C does: the script, the receiver and mmhook all get it.
    ::kill(-run.Pid(), SIGTERM);
    ASSERT_TRUE(run.WaitForEnd(kTestGuard)) << logged();
    EXPECT_TRUE(WaitUntil([&] { return !demo.Exists("mmfile.dat") && !demo.Exists("mmfile.flg"); }, kTestGuard))
        << "mmhook did not end cleanly: " << logged();

    EXPECT_EQ(StateOf(home, ".config/mmhook/mmhook.conf"), settingsBefore);
    EXPECT_EQ(StateOf(home, ".local/state/mmhook/state"), stateBefore);
    EXPECT_EQ(EntriesIn(home.PathOf(".config/mmhook")), 1);
    EXPECT_EQ(EntriesIn(home.PathOf(".local/state/mmhook")), 1);
    EXPECT_EQ(demo.Read("state/mmhook/state"), GetParam().demoState) << logged();
}

// The user's own file turns the speed to 9600 (where the simulated receiver's
// 4800 baud reads as noise), and the user's state names 38400 as found.
INSTANTIATE_TEST_SUITE_P(
    Runs, DemoTable,
    ::testing::Values(DemoCase {"UsersSpeedIsNotRead", {}, "[General]\nbaud=9600\n", {}, std::nullopt},
                      DemoCase {"SpeedFoundIsKeptInTheDemo",
                                {"--baud", "auto"},
                                "[General]\nany-talker=true\n",
                                {"looking for the line speed, starting at 4800 baud", "NMEA found at 4800 baud"},
                                "found-baud=4800\n"},
                      DemoCase {"WithoutAWindow",
                                {"--no-window"},
                                "[General]\nstale=30\nreconnect=true\n",
                                {"no settings file DEMO/mmhook.conf: the command line and the defaults only"},
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
