#include "tools/replay/OptionParser.h"

#include <gtest/gtest.h>

namespace {

using Mode = Pacing::Mode;
using Action = ParseOutcome::Action;

struct GoodCase {
    std::vector<std::string> args;
    Mode mode;
    unsigned long baud;
    double rate;
    bool loop;
    std::optional<std::string> link;
    std::optional<std::string> logFile;
};

class GoodOptions : public ::testing::TestWithParam<GoodCase> { };

TEST_P(GoodOptions, AreUnderstood)
{
    const GoodCase& c = GetParam();
    const ParseOutcome outcome = OptionParser::Parse(c.args);
    ASSERT_EQ(outcome.action, Action::Run) << outcome.error;
    EXPECT_EQ(outcome.options.pacing.mode, c.mode);
    if (c.mode == Mode::WireSpeed) {
        EXPECT_EQ(outcome.options.pacing.baud, c.baud);
    }
    if (c.mode == Mode::LineRate) {
        EXPECT_DOUBLE_EQ(outcome.options.pacing.linesPerSecond, c.rate);
    }
    EXPECT_EQ(outcome.options.loop, c.loop);
    EXPECT_EQ(outcome.options.linkPath, c.link);
    EXPECT_EQ(outcome.options.logFile, c.logFile);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptions,
    ::testing::Values(GoodCase {{"drive.nmea"}, Mode::WireSpeed, 4800, 0, false, std::nullopt, "drive.nmea"},
                      GoodCase {{}, Mode::WireSpeed, 4800, 0, false, std::nullopt, std::nullopt},
                      GoodCase {{"--baud", "9600", "a.log"}, Mode::WireSpeed, 9600, 0, false, std::nullopt, "a.log"},
                      GoodCase {{"--baud=38400", "a.log"}, Mode::WireSpeed, 38400, 0, false, std::nullopt, "a.log"},
                      GoodCase {{"--baud", "1"}, Mode::WireSpeed, 1, 0, false, std::nullopt, std::nullopt},
                      GoodCase {{"--baud", "4000000"}, Mode::WireSpeed, 4000000, 0, false, std::nullopt, std::nullopt},
                      GoodCase {{"--rate", "5", "a.log"}, Mode::LineRate, 0, 5.0, false, std::nullopt, "a.log"},
                      GoodCase {{"--rate=0.5"}, Mode::LineRate, 0, 0.5, false, std::nullopt, std::nullopt},
                      GoodCase {{"--rate", "1000000"}, Mode::LineRate, 0, 1e6, false, std::nullopt, std::nullopt},
                      GoodCase {{"--fast", "--loop", "a.log"}, Mode::Fast, 0, 0, true, std::nullopt, "a.log"},
                      GoodCase {{"a.log", "--loop", "--loop"}, Mode::WireSpeed, 4800, 0, true, std::nullopt, "a.log"},
                      GoodCase {{"--link", "/tmp/gps", "a.log"}, Mode::WireSpeed, 4800, 0, false, "/tmp/gps", "a.log"},
                      GoodCase {{"--link=/dev/gps0", "--fast"}, Mode::Fast, 0, 0, false, "/dev/gps0", std::nullopt},
                      GoodCase {{"--link", "--odd-name"}, Mode::WireSpeed, 4800, 0, false, "--odd-name", std::nullopt},
                      GoodCase {{"--", "--fast"}, Mode::WireSpeed, 4800, 0, false, std::nullopt, "--fast"},
                      GoodCase {{"--loop", "--", "-"}, Mode::WireSpeed, 4800, 0, true, std::nullopt, "-"}));

struct BadCase {
    std::vector<std::string> args;
    std::string complaint; // part of the message the user sees
};

class BadOptions : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadOptions, AreRefusedWithAMessage)
{
    const ParseOutcome outcome = OptionParser::Parse(GetParam().args);
    EXPECT_EQ(outcome.action, Action::Fail);
    EXPECT_NE(outcome.error.find(GetParam().complaint), std::string::npos) << outcome.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadCase {{"--bogus"}, "unknown option '--bogus'"}, BadCase {{"-x", "a.log"}, "unknown option '-x'"},
        BadCase {{"-h"}, "unknown option '-h'"}, BadCase {{"--baud"}, "'--baud' needs a value"},
        BadCase {{"--rate"}, "'--rate' needs a value"}, BadCase {{"--link"}, "'--link' needs a value"},
        BadCase {{"--link="}, "'--link' needs a path"},
        BadCase {{"--link", "a", "--link", "b"}, "'--link' given twice"},
        BadCase {{"--baud", "0"}, "invalid --baud '0'"}, BadCase {{"--baud", "4000001"}, "invalid --baud"},
        BadCase {{"--baud", "fast"}, "invalid --baud 'fast'"}, BadCase {{"--baud", "96OO"}, "invalid --baud"},
        BadCase {{"--baud", "-4800"}, "invalid --baud"}, BadCase {{"--baud", "+4800"}, "invalid --baud"},
        BadCase {{"--baud", "4800.5"}, "invalid --baud"}, BadCase {{"--baud="}, "invalid --baud ''"},
        BadCase {{"--rate", "0"}, "invalid --rate '0'"}, BadCase {{"--rate", "-2"}, "invalid --rate"},
        BadCase {{"--rate", "nan"}, "invalid --rate"}, BadCase {{"--rate", "inf"}, "invalid --rate"},
        BadCase {{"--rate", "1000001"}, "invalid --rate"}, BadCase {{"--rate", "5/s"}, "invalid --rate"},
        BadCase {{"--fast", "--baud", "9600"}, "only one of --baud, --rate and --fast"},
        BadCase {{"--baud", "9600", "--rate", "2"}, "only one of"},
        BadCase {{"--baud", "9600", "--baud", "4800"}, "only one of"}, BadCase {{"--fast", "--fast"}, "only one of"},
        BadCase {{"--fast=yes"}, "'--fast' takes no value"}, BadCase {{"--loop=1"}, "'--loop' takes no value"},
        BadCase {{"--help=me"}, "'--help' takes no value"}, BadCase {{"a.log", "b.log"}, "only one LOGFILE"},
        BadCase {{""}, "LOGFILE may not be empty"}));

TEST(OptionParser, HelpAndVersionWinOverWhatFollows)
{
    EXPECT_EQ(OptionParser::Parse({"--help"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"--fast", "--help", "--bogus"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"--version"}).action, Action::ShowVersion);
    EXPECT_EQ(OptionParser::Parse({"a.log", "--version", "b.log"}).action, Action::ShowVersion);
    EXPECT_EQ(OptionParser::Parse({"--bogus", "--help"}).action, Action::Fail);
}

TEST(OptionParser, HelpNamesEveryOptionAndTheDefaultLog)
{
    const std::string help = OptionParser::HelpText("/some/where/sample-drive.nmea");
    EXPECT_EQ(help.rfind(std::string(OptionParser::UsageLine()), 0), 0u);
    for (const char* option :
         {"--link PATH", "--baud N", "--rate N", "--fast", "--loop", "--help", "--version", "LOGFILE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("/some/where/sample-drive.nmea"), std::string::npos);
    EXPECT_NE(help.find("4800"), std::string::npos);
}

} // namespace
