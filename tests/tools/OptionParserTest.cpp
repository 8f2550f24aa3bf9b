/*
 * Tests OptionParser::Parse as a pure function from argument vectors to a ParseOutcome. Table
 * cases check, for good input, the pacing mode with its baud or rate, the loop flag, the link path
 * and the log file. For bad input they check Action::Fail and a piece of the error text. Further
 * tests cover unambiguous long-option prefixes, repeated calls giving the same result, help and
 * version taking precedence over what follows them, and the contents of HelpText. The table shows
 * that no pacing option means WireSpeed at 4800 baud.
 */
#include "tools/replay/OptionParser.h"

#include <gtest/gtest.h>

namespace {

using Mode = Pacing::Mode;
using Action = ParseOutcome::Action;

// baud is compared only in WireSpeed mode and rate only in LineRate mode; elsewhere they hold 0 as
// placeholders. Empty optionals mean no link or no log file was given.
struct GoodCase {
    const char* name;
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
    // ASSERT stops the test so that options are never checked after a failed parse, and it prints
    // the parser's error.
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

// Notable cases: a --link value is taken as is even when it looks like an option. "--" makes the
// next argument a LOGFILE, even "--fast" or "-". --loop may be given twice, unlike --fast. The
// baud range runs from 1 to 4000000, and the rate may be fractional up to 1000000.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodOptions,
    ::testing::Values(
        GoodCase {"LogFileOnly", {"drive.nmea"}, Mode::WireSpeed, 4800, 0, false, std::nullopt, "drive.nmea"},
        GoodCase {"NothingAtAll", {}, Mode::WireSpeed, 4800, 0, false, std::nullopt, std::nullopt},
        GoodCase {"BaudThenLog", {"--baud", "9600", "a.log"}, Mode::WireSpeed, 9600, 0, false, std::nullopt, "a.log"},
        GoodCase {"BaudWithEquals", {"--baud=38400", "a.log"}, Mode::WireSpeed, 38400, 0, false, std::nullopt, "a.log"},
        GoodCase {"LowestBaud", {"--baud", "1"}, Mode::WireSpeed, 1, 0, false, std::nullopt, std::nullopt},
        GoodCase {"HighestBaud", {"--baud", "4000000"}, Mode::WireSpeed, 4000000, 0, false, std::nullopt, std::nullopt},
        GoodCase {"RateThenLog", {"--rate", "5", "a.log"}, Mode::LineRate, 0, 5.0, false, std::nullopt, "a.log"},
        GoodCase {"FractionalRate", {"--rate=0.5"}, Mode::LineRate, 0, 0.5, false, std::nullopt, std::nullopt},
        GoodCase {"HighestRate", {"--rate", "1000000"}, Mode::LineRate, 0, 1e6, false, std::nullopt, std::nullopt},
        GoodCase {"FastLoop", {"--fast", "--loop", "a.log"}, Mode::Fast, 0, 0, true, std::nullopt, "a.log"},
        GoodCase {"LoopTwice", {"a.log", "--loop", "--loop"}, Mode::WireSpeed, 4800, 0, true, std::nullopt, "a.log"},
        GoodCase {"LinkThenLog", {"--link", "/tmp/gps", "a.log"}, Mode::WireSpeed, 4800, 0, false, "/tmp/gps", "a.log"},
        GoodCase {"LinkWithEqualsAndFast",
                  {"--link=/dev/gps0", "--fast"},
                  Mode::Fast,
                  0,
                  0,
                  false,
                  "/dev/gps0",
                  std::nullopt},
        GoodCase {"LinkNamedLikeAnOption",
                  {"--link", "--odd-name"},
                  Mode::WireSpeed,
                  4800,
                  0,
                  false,
                  "--odd-name",
                  std::nullopt},
        GoodCase {
            "DashDashMakesALogOfAnOption", {"--", "--fast"}, Mode::WireSpeed, 4800, 0, false, std::nullopt, "--fast"},
        GoodCase {"LogNamedDash", {"--loop", "--", "-"}, Mode::WireSpeed, 4800, 0, true, std::nullopt, "-"}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// The complaint only has to occur somewhere in the error, not match it whole.
struct BadCase {
    const char* name;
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

// Notable cases: numbers with a sign, a fraction, letters, a unit, nan or inf are refused. Any two
// pacing options clash, even the same one twice. "--l" matches both --link and --loop, and an
// error met before --help wins over it.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(BadCase {"UnknownLong", {"--bogus"}, "unknown option '--bogus'"},
                      BadCase {"UnknownShort", {"-x", "a.log"}, "unknown option '-x'"},
                      BadCase {"ShortOptionsTogether", {"-xy"}, "unknown option '-x'"},
                      BadCase {"UnknownWithValue", {"--speed=9600"}, "unknown option '--speed'"},
                      BadCase {"AmbiguousPrefix", {"--l", "x"}, "option '--l' is ambiguous: '--link' or '--loop'"},
                      BadCase {
                          "AmbiguousPrefixWithValue", {"--l=x"}, "option '--l' is ambiguous: '--link' or '--loop'"},
                      BadCase {"MistakeBeforeHelp", {"a.log", "b.log", "--help"}, "only one LOGFILE"},
                      BadCase {"BaudWithoutValue", {"--baud"}, "'--baud' needs a value"},
                      BadCase {"RateWithoutValue", {"--rate"}, "'--rate' needs a value"},
                      BadCase {"LinkWithoutValue", {"--link"}, "'--link' needs a value"},
                      BadCase {"LinkEmpty", {"--link="}, "'--link' needs a path"},
                      BadCase {"LinkTwice", {"--link", "a", "--link", "b"}, "'--link' given twice"},
                      BadCase {"BaudZero", {"--baud", "0"}, "invalid --baud: '0'"},
                      BadCase {"BaudTooHigh", {"--baud", "4000001"}, "invalid --baud"},
                      BadCase {"BaudWord", {"--baud", "fast"}, "invalid --baud: 'fast' is not a baud rate"},
                      BadCase {"BaudWithLetters", {"--baud", "96OO"}, "invalid --baud"},
                      BadCase {"BaudNegative", {"--baud", "-4800"}, "invalid --baud"},
                      BadCase {"BaudWithPlus", {"--baud", "+4800"}, "invalid --baud"},
                      BadCase {"BaudFraction", {"--baud", "4800.5"}, "invalid --baud"},
                      BadCase {"BaudEmpty", {"--baud="}, "invalid --baud: ''"},
                      BadCase {"RateZero", {"--rate", "0"}, "invalid --rate: '0'"},
                      BadCase {"RateNegative", {"--rate", "-2"}, "invalid --rate"},
                      BadCase {"RateNan", {"--rate", "nan"}, "invalid --rate"},
                      BadCase {"RateInfinite", {"--rate", "inf"}, "invalid --rate"},
                      BadCase {"RateTooHigh", {"--rate", "1000001"}, "invalid --rate"},
                      BadCase {"RateWithUnit", {"--rate", "5/s"}, "invalid --rate"},
                      BadCase {"FastAndBaud", {"--fast", "--baud", "9600"}, "only one of --baud, --rate and --fast"},
                      BadCase {"BaudAndRate", {"--baud", "9600", "--rate", "2"}, "only one of"},
                      BadCase {"BaudTwice", {"--baud", "9600", "--baud", "4800"}, "only one of"},
                      BadCase {"FastTwice", {"--fast", "--fast"}, "only one of"},
                      BadCase {"FastWithValue", {"--fast=yes"}, "'--fast' takes no value"},
                      BadCase {"LoopWithValue", {"--loop=1"}, "'--loop' takes no value"},
                      BadCase {"HelpWithValue", {"--help=me"}, "'--help' takes no value"},
                      BadCase {"TwoLogFiles", {"a.log", "b.log"}, "only one LOGFILE"},
                      BadCase {"EmptyLogFile", {""}, "LOGFILE may not be empty"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// "--ba" can only be --baud and "--lo" only --loop, whereas "--l" would match both --link and
// --loop.
TEST(OptionParser, TakesAnUnambiguousPrefixOfALongOption)
{
    const ParseOutcome outcome = OptionParser::Parse({"--ba", "9600", "--lo", "a.log"});
    ASSERT_EQ(outcome.action, Action::Run) << outcome.error;
    EXPECT_EQ(outcome.options.pacing.baud, 9600u);
    EXPECT_TRUE(outcome.options.loop);
}

// A failed parse between good ones must leave nothing behind that changes the next result.
TEST(OptionParser, ReadsTheSameArgumentsTheSameWayEveryTime)
{
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(OptionParser::Parse({"--bogus"}).action, Action::Fail);
        const ParseOutcome outcome = OptionParser::Parse({"--fast", "a.log"});
        ASSERT_EQ(outcome.action, Action::Run) << outcome.error;
        EXPECT_EQ(outcome.options.logFile, "a.log");
    }
}

// The first deciding argument wins. --help or --version ends parsing, so a later --bogus or second
// LOGFILE goes unread, while --bogus before --help fails first.
TEST(OptionParser, HelpAndVersionWinOverWhatFollows)
{
    EXPECT_EQ(OptionParser::Parse({"--help"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"-h"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"--he"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"--fast", "--help", "--bogus"}).action, Action::ShowHelp);
    EXPECT_EQ(OptionParser::Parse({"--version"}).action, Action::ShowVersion);
    EXPECT_EQ(OptionParser::Parse({"a.log", "--version", "b.log"}).action, Action::ShowVersion);
    EXPECT_EQ(OptionParser::Parse({"--bogus", "--help"}).action, Action::Fail);
}

// HelpText is given the default log path, which must appear in the text along with every option
// and the default 4800 baud.
TEST(OptionParser, HelpNamesEveryOptionAndTheDefaultLog)
{
    const std::string help = OptionParser::HelpText("/some/where/sample-drive.nmea");
    EXPECT_EQ(help.rfind(std::string(OptionParser::UsageLine()), 0), 0u);
    for (const char* option :
         {"--link PATH", "--baud N", "--rate N", "--fast", "--loop", "-h, --help", "--version", "LOGFILE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("/some/where/sample-drive.nmea"), std::string::npos);
    EXPECT_NE(help.find("4800"), std::string::npos);
}

} // namespace
