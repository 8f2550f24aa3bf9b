// The real nmea-replay, run as a program, read through its real pseudo-terminal.
#include "tests/support/TestGuard.h"
#include "tests/tools/ToolProcess.h"

#include "Version.h"
#include "tests/support/PortReader.h"
#include "tests/support/SameBytes.h"
#include "tools/kit/TempFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;

// A small log with every kind of line end, comments, blank lines and bytes
// outside ASCII, and the exact bytes the port must deliver for it.
const std::string mixedLog = std::string("# test log\r\n") + "$GPRMC,A*01\r\n" + "$GPGGA,B*02\n" + "\n"
    + "$GPGSA,C\xB0\xFF*03\r" + "# between\n" + std::string("$GPGSV,\0,D*04", 13) + "\r\n" + "$GPRMC,last-no-end";
const std::string mixedLogOnTheWire = std::string("$GPRMC,A*01\r\n") + "$GPGGA,B*02\r\n" + "$GPGSA,C\xB0\xFF*03\r\n"
    + std::string("$GPGSV,\0,D*04", 13) + "\r\n" + "$GPRMC,last-no-end\r\n";

// A log of numbered, distinguishable lines.
std::string numberedLog(int lines)
{
    std::string log;
    for (int i = 0; i < lines; ++i)
        log += "$GPTST," + std::to_string(i) + ",x*00\n";
    return log;
}

std::string onTheWire(const std::string& lfLog)
{
    std::string wire;
    for (const char c : lfLog)
        wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return wire;
}

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

std::string firstSentenceOfSample()
{
    std::ifstream in(NMEA_SAMPLE_LOG);
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) { }
    return line;
}

// Splits the CR LF terminated lines out of `received`, dropping a partial last one.
std::vector<std::string> wholeLines(const std::string& received)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = received.find("\r\n"); end != std::string::npos; end = received.find("\r\n", start)) {
        lines.push_back(received.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

void expectCleanExit(const ChildProcess::Ending& result)
{
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
}

TEST(NmeaReplayProgram, SendsEveryLineInOrderWithCrLfThenExits)
{
    TempFolder dir;
    ChildProcess replay = ToolProcess::Replay({"--fast", dir.Write("mixed.nmea", mixedLog)});
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    ASSERT_TRUE(reader.IsOpen()) << port;
    EXPECT_EQ(reader.ReadToEnd(), mixedLogOnTheWire);
    const ChildProcess::Ending result = replay.Finish(kTestGuard);
    expectCleanExit(result);
    EXPECT_EQ(result.output, port + "\n"); // the port path is all it prints
    EXPECT_EQ(result.errors, "");
}

TEST(NmeaReplayProgram, DeliversALogManyTimesThePortBufferWithoutLoss)
{
    TempFolder dir;
    const std::string log = numberedLog(5000);
    ChildProcess replay = ToolProcess::Replay({"--fast", dir.Write("long.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    EXPECT_TRUE(SameBytes(reader.ReadToEnd(), onTheWire(log)));
    expectCleanExit(replay.Finish(kTestGuard));
}

TEST(NmeaReplayProgram, WithoutALogSendsTheSampleDrive)
{
    ChildProcess replay = ToolProcess::Replay({"--fast"});
    PortReader reader(replay.FirstLine(kTestGuard));
    const std::string expected = firstSentenceOfSample() + "\r\n";
    ASSERT_GT(expected.size(), 2u);
    EXPECT_EQ(reader.Read(expected.size()), expected);
    replay.Signal(SIGTERM);
    expectCleanExit(replay.Finish(kTestGuard));
}

TEST(NmeaReplayProgram, LinkNamesThePortWhileRunningAndIsRemovedAtTheEnd)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    ChildProcess replay = ToolProcess::Replay({"--link", link, "--fast", dir.Write("mixed.nmea", mixedLog)});
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), port);
    PortReader reader(link);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.ReadToEnd(), mixedLogOnTheWire);
    expectCleanExit(replay.Finish(kTestGuard));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(NmeaReplayProgram, LinkReplacesOneLeftByAKilledReplay)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    fs::create_symlink("/dev/pts/4242", link);
    ChildProcess replay = ToolProcess::Replay({"--link=" + link, "--fast", "--loop", dir.Write("a.nmea", "$A\n")});
    const std::string port = replay.FirstLine(kTestGuard);
    EXPECT_EQ(fs::read_symlink(link), port);
    replay.Signal(SIGTERM);
    expectCleanExit(replay.Finish(kTestGuard));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(NmeaReplayProgram, LinkOverAnOrdinaryFileIsRefused)
{
    TempFolder dir;
    const std::string file = dir.Write("important.txt", "data");
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--link", file, dir.Write("a.nmea", "$A\n")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(file), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::file_size(file), 4u);
}

TEST(NmeaReplayProgram, LoopRepeatsTheLogUntilStopped)
{
    TempFolder dir;
    const std::string log = numberedLog(7);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("seven.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    const std::string expected = repeated(onTheWire(log), 4);
    EXPECT_EQ(reader.Read(expected.size()), expected);
    EXPECT_TRUE(replay.Running());
    replay.Signal(SIGTERM);
    expectCleanExit(replay.Finish(kTestGuard));
}

TEST(NmeaReplayProgram, ReaderMayCloseAndReopenThePortAndMissesNothingInFastMode)
{
    TempFolder dir;
    const std::string log = numberedLog(50);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("fifty.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    std::string received = reader.Read(1000);
    for (int round = 0; round < 3; ++round) {
        reader.Close(); // Stop
        ASSERT_TRUE(replay.Running());
        ASSERT_TRUE(reader.Reopen()); // Go
        received += reader.Read(3000);
    }
    const std::string wire = onTheWire(log);
    const std::string loops = repeated(wire, static_cast<int>(received.size() / wire.size()) + 1);
    EXPECT_TRUE(SameBytes(received, loops.substr(0, received.size())));
    EXPECT_EQ(received.size(), 10000u);
    replay.Signal(SIGTERM);
    expectCleanExit(replay.Finish(kTestGuard));
}

TEST(NmeaReplayProgram, IgnoresWhatTheReaderSends)
{
    TempFolder dir;
    const std::string log = numberedLog(10);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("ten.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    // More than the port buffers: it only all goes if the replay keeps draining it.
    EXPECT_TRUE(reader.Write(std::string(256 * 1024, 'q')));
    const std::string wire = onTheWire(log);
    const std::string received = reader.Read(wire.size() * 3);
    EXPECT_EQ(received, repeated(wire, 3));
    replay.Signal(SIGTERM);
    expectCleanExit(replay.Finish(kTestGuard));
}

struct PacedCase {
    std::string name;
    std::vector<std::string> pacing;
};

// Names the case in failure messages.
void PrintTo(const PacedCase& c, std::ostream* out)
{
    *out << c.name;
}

class PacedReplay : public ::testing::TestWithParam<PacedCase> { };

TEST_P(PacedReplay, DeliversWholeLinesInLogOrder)
{
    TempFolder dir;
    const int logLines = 6;
    std::vector<std::string> args = GetParam().pacing;
    args.push_back("--loop");
    args.push_back(dir.Write("six.nmea", numberedLog(logLines)));
    ChildProcess replay = ToolProcess::Replay(args);
    PortReader reader(replay.FirstLine(kTestGuard));
    // The reader may come in anywhere in the log; from the first whole line on,
    // every line must be the log's next one.
    const std::vector<std::string> lines = wholeLines(reader.ReadLines(20));
    ASSERT_GE(lines.size(), 20u);
    int expected = -1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const int number = std::stoi(lines[i].substr(7));
        if (expected >= 0) {
            EXPECT_EQ(number, expected) << "line " << i << ": " << lines[i];
        }
        EXPECT_EQ(lines[i], "$GPTST," + std::to_string(number) + ",x*00");
        expected = (number + 1) % logLines;
    }
    replay.Signal(SIGINT);
    expectCleanExit(replay.Finish(kTestGuard));
}

INSTANTIATE_TEST_SUITE_P(Table, PacedReplay,
                         ::testing::Values(PacedCase {"Baud9600", {"--baud", "9600"}},
                                           PacedCase {"Baud38400", {"--baud=38400"}},
                                           PacedCase {"Rate100", {"--rate", "100"}}),
                         [](const ::testing::TestParamInfo<PacedCase>& info) { return info.param.name; });

struct StopCase {
    std::string name;
    int signal;
    std::vector<std::string> pacing;
    bool readerAttached;
};

// Names the case in failure messages.
void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopSignals : public ::testing::TestWithParam<StopCase> { };

TEST_P(StopSignals, EndTheReplayCleanlyAndRemoveTheLink)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    std::vector<std::string> args = GetParam().pacing;
    for (const std::string& arg :
         {std::string("--loop"), std::string("--link"), link, dir.Write("a.nmea", numberedLog(20))})
        args.push_back(arg);
    ChildProcess replay = ToolProcess::Replay(args);
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_FALSE(port.empty());
    std::optional<PortReader> reader;
    if (GetParam().readerAttached) {
        reader.emplace(port);
        EXPECT_GE(wholeLines(reader->ReadLines(3)).size(), 3u);
    }
    ASSERT_TRUE(replay.Running());
    ASSERT_TRUE(fs::is_symlink(link));
    replay.Signal(GetParam().signal);
    const ChildProcess::Ending result = replay.Finish(kTestGuard);
    expectCleanExit(result);
    EXPECT_EQ(result.errors, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignals,
                         ::testing::Values(StopCase {"TermWhilePaced", SIGTERM, {}, true},
                                           StopCase {"IntWhilePaced", SIGINT, {"--rate", "50"}, true},
                                           StopCase {"HupWhilePaced", SIGHUP, {"--baud", "9600"}, true},
                                           StopCase {"TermWhileFast", SIGTERM, {"--fast"}, true},
                                           StopCase {"TermWhileFastWaitsForAReader", SIGTERM, {"--fast"}, false},
                                           StopCase {"IntWhilePacedWithoutReader", SIGINT, {"--rate", "1000"}, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST(NmeaReplayProgram, PacedReplayWithoutAReaderStillEnds)
{
    // Nobody opens the port: the last bytes go stale and are dropped, then it exits.
    TempFolder dir;
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--rate", "1000", dir.Write("a.nmea", numberedLog(5))});
    expectCleanExit(result);
}

struct BadRun {
    std::string name;
    std::vector<std::string> args;
    std::string complaint;
};

// Names the case in failure messages.
void PrintTo(const BadRun& c, std::ostream* out)
{
    *out << c.name;
}

class BadRuns : public ::testing::TestWithParam<BadRun> { };

TEST_P(BadRuns, ExitWithStatus2AndAMessage)
{
    TempFolder dir;
    dir.Write("empty.nmea", "");
    dir.Write("comments.nmea", "# nothing\n");
    fs::create_directory(dir.PathOf("folder"));
    std::vector<std::string> args;
    for (std::string arg : GetParam().args)
        args.push_back(arg.starts_with("@") ? dir.PathOf(arg.substr(1)) : arg);
    const ChildProcess::Ending result = ToolProcess::RunReplay(args);
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_EQ(result.output, ""); // no port was made
    EXPECT_EQ(result.errors.rfind("nmea-replay: ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(GetParam().complaint), std::string::npos) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRuns,
    ::testing::Values(BadRun {"MissingLog", {"--fast", "@missing.nmea"}, "No such file or directory"},
                      BadRun {"LogIsADirectory", {"@folder"}, "Is a directory"},
                      BadRun {"EmptyLog", {"@empty.nmea"}, "holds no lines"},
                      BadRun {"OnlyComments", {"@comments.nmea"}, "holds no lines"},
                      BadRun {"UnknownOption", {"--speed", "9600"}, "unknown option '--speed'"},
                      BadRun {"ZeroBaud", {"--baud", "0"}, "invalid --baud"},
                      BadRun {"WordForRate", {"--rate", "quick"}, "invalid --rate"},
                      BadRun {"TwoPacings", {"--rate", "2", "--fast"}, "only one of"},
                      BadRun {"MissingValue", {"--link"}, "needs a value"},
                      BadRun {"TwoLogs", {"@a", "@b"}, "only one LOGFILE"}),
    [](const ::testing::TestParamInfo<BadRun>& info) { return info.param.name; });

TEST(NmeaReplayProgram, BadOptionPointsToHelp)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--bogus"});
    EXPECT_NE(result.errors.find("Usage: nmea-replay"), std::string::npos);
    EXPECT_NE(result.errors.find("--help"), std::string::npos);
}

TEST(NmeaReplayProgram, HelpDescribesEveryOption)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(
        result.output.rfind("Usage: nmea-replay [--link PATH] [--baud N | --rate N | --fast] [--loop] [LOGFILE]\n", 0),
        0u);
    for (const char* word : {"--link PATH", "--baud N", "--rate N", "--fast", "--loop", "--version", "CR LF", "SIGTERM",
                             "Exit status", "sample-drive.nmea"})
        EXPECT_NE(result.output.find(word), std::string::npos) << word;
}

TEST(NmeaReplayProgram, VersionComesFromTheProject)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, std::string("nmea-replay (mmhook) ") + kMmhookVersion + "\n");
}

} // namespace
