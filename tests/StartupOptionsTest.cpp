/*
 * Checks StartupOptions, the parser that turns the command line into an action (run, help,
 * version, list ports or fail) plus port, speed, folder, switches and the stale time. Most tests
 * call the static Parse with a list of words and read the fields back; an option may be written as
 * "--name value" or "--name=value" and shortened to a prefix that names only one option. Two tests
 * start the built program through QProcess, found by the MMHOOK_BINARY variable or else as
 * "mmhook" on the search path, and compare what it prints word for word. One of them also reads
 * the manual page and README under MMHOOK_SOURCE_DIR so that all three name the same options.
 * AnchorFolder's test changes the process's working folder and changes it back at its end.
 */
#include "app/StartupOptions.h"
#include "tools/kit/TempFolder.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using Action = StartupOptions::Action;

// With no words Parse chooses Run and these defaults; a default changed in the parser must be
// changed here as well.
TEST(StartupOptionsTest, NoArgumentsGiveTheDesignSettings)
{
    const StartupOptions options = StartupOptions::Parse({});
    EXPECT_EQ(options.action, Action::Run);
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
    // The default speed is fixed at 4800 rather than automatic.
    EXPECT_EQ(options.baud, LineSpeed::Fixed(4800));
    EXPECT_EQ(options.folder, ".");
    EXPECT_FALSE(options.go);
    EXPECT_FALSE(options.anyTalker);
    EXPECT_FALSE(options.reconnect);
    EXPECT_FALSE(options.noWindow);
    // Ten seconds is the default stale time; zero would turn the check off, as the next tests
    // show.
    EXPECT_EQ(options.staleSeconds, 10);
}

// Without a window nothing else could press "Go".
TEST(StartupOptionsTest, NoWindowImpliesGo)
{
    const StartupOptions options = StartupOptions::Parse({"--no-window", "--port", "/dev/ttyACM0"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_TRUE(options.noWindow);
    // go becomes true even though --go is not among the words.
    EXPECT_TRUE(options.go);
}

TEST(StartupOptionsTest, StaleTakesSecondsAndZeroTurnsItOff)
{
    // Both spellings give the same number; 86400 is the largest value taken, and 86401 is refused
    // in the bad-option table.
    EXPECT_EQ(StartupOptions::Parse({"--stale", "1"}).staleSeconds, 1);
    EXPECT_EQ(StartupOptions::Parse({"--stale=0"}).staleSeconds, 0);
    EXPECT_EQ(StartupOptions::Parse({"--stale=86400"}).staleSeconds, 86400);
}

TEST(StartupOptionsTest, TakesEveryOptionInBothSpellings)
{
    // The same six options twice, once as separate words and once with the switches first and the
    // values joined by "=", must give the same result.
    for (const auto& arguments : {std::vector<std::string> {"--port", "/dev/ttyACM0", "--baud", "9600", "--dir",
                                                            "/srv/map", "--go", "--any-talker", "--reconnect"},
                                  std::vector<std::string> {"--reconnect", "--any-talker", "--go",
                                                            "--port=/dev/ttyACM0", "--baud=9600", "--dir=/srv/map"}}) {
        const StartupOptions options = StartupOptions::Parse(arguments);
        EXPECT_EQ(options.action, Action::Run) << options.error;
        EXPECT_EQ(options.port, "/dev/ttyACM0");
        EXPECT_EQ(options.baud, LineSpeed::Fixed(9600));
        EXPECT_EQ(options.folder, "/srv/map");
        EXPECT_TRUE(options.go);
        EXPECT_TRUE(options.anyTalker);
        EXPECT_TRUE(options.reconnect);
    }
}

// Whether --dir names a folder is checked where the folder is used, so the
// parser keeps any value as given.
TEST(StartupOptionsTest, LeavesTheFolderToItsUser)
{
    // No check on the disk happens here: a path that does not exist still gives Run and is stored
    // unchanged.
    const StartupOptions options = StartupOptions::Parse({"--dir", "/nonexistent/folder"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_EQ(options.folder, "/nonexistent/folder");
}

// A relative folder is settled at start as the absolute folder it names
// then, "." included, with every byte of its name kept; an absolute one is
// left as given.
TEST(StartupOptionsTest, AnchorsARelativeFolderWhereItIsAtStart)
{
    // A fresh folder becomes the working folder, so relative names resolve under a known place.
    TempFolder working;
    // The current folder is saved so the chdir below can be undone; the working folder is shared
    // by the whole test process.
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(working.Path().c_str()), 0);
    // The expected paths are built from current_path after the change rather than from
    // working.Path(), so they use the same spelling the process itself reports.
    const std::string here = std::filesystem::current_path().string();
    // Worked cases: "." and "" both become the folder itself; "./map/" loses its "./" and its
    // trailing slash; "map/../other" resolves ".." to give here + "/other"; the bytes above 0x7F
    // are kept as they are; the absolute "/srv//map/" keeps its doubled and trailing slashes.
    const std::pair<std::string, std::string> cases[] = {
        {".", here},
        {"", here},
        {"map", here + "/map"},
        {"./map/", here + "/map"},
        {"map/../other", here + "/other"},
        {"karten-\xe4\xf6\xfc", here + "/karten-\xe4\xf6\xfc"},
        {"/srv//map/", "/srv//map/"},
    };
    // An EXPECT failure does not stop the loop, so the chdir back below still runs.
    for (const auto& [given, anchored] : cases) {
        // A default StartupOptions with folder set by hand tests AnchorFolder apart from Parse.
        StartupOptions options;
        options.folder = given;
        options.AnchorFolder();
        EXPECT_EQ(options.folder, anchored) << "'" << given << "'";
    }
    // Restoring the saved folder keeps later tests in this process from resolving paths against
    // the temporary one.
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

TEST(StartupOptionsTest, KeepsEveryByteOfAPath)
{
    // Both paths hold bytes above 0x7F; Parse must copy them into folder and port byte for byte.
    const std::string latin1Folder = "/tmp/karten-\xe4\xf6\xfc";
    const std::string notText = "/dev/serial/by-id/usb-\xff\xfe-if00";
    const StartupOptions options = StartupOptions::Parse({"--dir=" + latin1Folder, "--port", notText});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_EQ(options.folder, latin1Folder);
    EXPECT_EQ(options.port, notText);
}

TEST(StartupOptionsTest, TheLastOfARepeatedOptionCounts)
{
    // Both options are given twice in mixed spellings; for each the later one wins, whichever
    // spelling it uses.
    const StartupOptions options
        = StartupOptions::Parse({"--baud", "9600", "--port=/dev/ttyS0", "--baud=38400", "--port", "/dev/ttyACM0"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_EQ(options.baud, LineSpeed::Fixed(38400));
    EXPECT_EQ(options.port, "/dev/ttyACM0");
}

TEST(StartupOptionsTest, SpeedMayBeAutomatic)
{
    // The second list shows that "auto" after a fixed "--baud=9600" replaces it.
    for (const auto& arguments :
         {std::vector<std::string> {"--baud", "auto"}, std::vector<std::string> {"--baud=9600", "--baud=auto"}}) {
        const StartupOptions options = StartupOptions::Parse(arguments);
        EXPECT_EQ(options.action, Action::Run) << options.error;
        EXPECT_TRUE(options.baud.IsAutomatic());
        // Given("baud") is true for an automatic speed as well, so it records that the option
        // appeared, not that a number was set.
        EXPECT_TRUE(options.Given("baud"));
    }
}

TEST(StartupOptionsTest, ValueMayLookLikeAnOption)
{
    // The word after --dir is its value even though it starts with "--", so no help is shown and
    // the action stays Run.
    const StartupOptions options = StartupOptions::Parse({"--dir", "--help"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_EQ(options.folder, "--help");
}

// name labels the test instance; port is the --port value to parse.
struct SourceCase {
    const char* name;
    const char* port;
};

class NetworkSourceTable : public ::testing::TestWithParam<SourceCase> { };

// --baud is still read for a network source (a bad one is still refused) and
// is then unused.
TEST_P(NetworkSourceTable, IsTakenAsGivenAlongWithTheSpeed)
{
    // Network addresses pass the --port check, and --baud 9600 is still parsed and stored for
    // them.
    const StartupOptions options = StartupOptions::Parse({"--port", GetParam().port, "--baud", "9600"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_EQ(options.port, GetParam().port);
    EXPECT_EQ(options.baud, LineSpeed::Fixed(9600));
}

// The five forms cover gpsd without and with a port, TCP to an IPv4 host, UDP with an empty host,
// and UDP with a bracketed IPv6 host.
INSTANTIATE_TEST_SUITE_P(Sources, NetworkSourceTable,
                         ::testing::Values(SourceCase {"GpsdDefaultPort", "gpsd://localhost"},
                                           SourceCase {"GpsdWithPort", "gpsd://127.0.0.1:2948"},
                                           SourceCase {"TcpFromAPhone", "tcp://192.168.1.20:10110"},
                                           SourceCase {"UdpOnEveryAddress", "udp://:10110"},
                                           SourceCase {"UdpOnIpv6", "udp://[::1]:10110"}),
                         [](const auto& info) { return std::string(info.param.name); });

// arguments are the words given to Parse; action is the one it must choose.
struct DecisiveCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
};

class DecisiveOptionTable : public ::testing::TestWithParam<DecisiveCase> { };

// A bad value fails wherever it is; otherwise the first of --help,
// --version or --list-ports decides.
TEST_P(DecisiveOptionTable, FirstOneDecides)
{
    EXPECT_EQ(StartupOptions::Parse(GetParam().arguments).action, GetParam().action);
}

// GoodValuesAfterListPorts shows that valid values after --list-ports leave its action alone, and
// UnknownOptionWhereverItIs shows that an unknown option fails even after --help.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecisiveOptionTable,
    ::testing::Values(DecisiveCase {"HelpAfterAPort", {"--port", "/dev/x", "--help"}, Action::ShowHelp},
                      DecisiveCase {"ShortHelp", {"-h"}, Action::ShowHelp},
                      DecisiveCase {"Version", {"--version"}, Action::ShowVersion},
                      DecisiveCase {"ListPorts", {"--dir", "/srv/map", "--list-ports"}, Action::ListPorts},
                      DecisiveCase {"VersionBeforeHelp", {"--version", "--help"}, Action::ShowVersion},
                      DecisiveCase {"ListPortsBeforeHelp", {"--list-ports", "-h"}, Action::ListPorts},
                      DecisiveCase {"BadSpeedAfterHelp", {"--help", "--baud", "fast"}, Action::Fail},
                      DecisiveCase {"BadSpeedBeforeHelp", {"--baud", "fast", "--help"}, Action::Fail},
                      DecisiveCase {"BadSpeedAfterListPorts", {"--list-ports", "--baud", "0"}, Action::Fail},
                      DecisiveCase {"BadStaleAfterVersion", {"--version", "--stale=-1"}, Action::Fail},
                      DecisiveCase {"BadSourceAfterListPorts", {"--list-ports", "--port", "tcp://"}, Action::Fail},
                      DecisiveCase {"GoodValuesAfterListPorts",
                                    {"--list-ports", "--baud", "9600", "--port", "udp://:10110"},
                                    Action::ListPorts},
                      DecisiveCase {"UnknownOptionWhereverItIs", {"--help", "--bogus"}, Action::Fail}),
    [](const auto& info) { return std::string(info.param.name); });

// mentions is a piece that must occur somewhere in the error text, not the whole message; exact
// wording is checked by BadCommandLineTable.
struct BadCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string mentions;
};

class BadOptionTable : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadOptionTable, FailsWithAMessageNamingTheProblem)
{
    const StartupOptions options = StartupOptions::Parse(GetParam().arguments);
    EXPECT_EQ(options.action, Action::Fail);
    // The error text is printed on failure so the message Parse gave can be read.
    EXPECT_NE(options.error.find(GetParam().mentions), std::string::npos) << options.error;
}

// Switches refuse any "=value"; an empty "=" counts as no value; --baud refuses zero, a sign,
// trailing letters, a number beyond int and anything over 4000000, and takes "auto" only in lower
// case; --stale stops at 86400; a network port of 65536 or in words is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptionTable,
    ::testing::Values(
        BadCase {"UnknownOption", {"--bogus"}, "bogus"}, BadCase {"StrayArgument", {"ttyUSB0"}, "ttyUSB0"},
        BadCase {"ArgumentAfterTheEndOfOptions", {"--", "--go"}, "--go"},
        BadCase {"SingleDashLongName", {"-go"}, "unknown option '-go'"},
        BadCase {"SingleDashPort", {"-port", "/dev/ttyS0"}, "unknown option '-port'"},
        BadCase {"PortWithoutValue", {"--port"}, "--port"}, BadCase {"PortWithEmptyValue", {"--port="}, "--port"},
        BadCase {"DirWithEmptyValue", {"--dir="}, "--dir"}, BadCase {"BaudWithEmptyValue", {"--baud", ""}, "--baud"},
        BadCase {"BaudInWords", {"--baud", "fast"}, "fast"}, BadCase {"BaudZero", {"--baud", "0"}, "'0'"},
        BadCase {"BaudNegative", {"--baud", "-4800"}, "-4800"},
        BadCase {"BaudTrailingLetter", {"--baud", "4800x"}, "4800x"},
        BadCase {"BaudBeyondInt", {"--baud", "99999999999"}, "99999999999"},
        BadCase {"BaudTooFast", {"--baud=4000001"}, "4000001"},
        BadCase {"BaudAutoInCapitals", {"--baud", "Auto"}, "'Auto' is not a baud rate (auto, or"},
        BadCase {"SettingsWithoutValue", {"--settings"}, "--settings"},
        BadCase {"SettingsWithEmptyValue", {"--settings="}, "--settings"}, BadCase {"ValueForGo", {"--go=yes"}, "--go"},
        BadCase {"ValueForAnyTalker", {"--any-talker=1"}, "--any-talker"},
        BadCase {"ValueForReconnect", {"--reconnect=on"}, "--reconnect"},
        BadCase {"ValueForListPorts", {"--list-ports=all"}, "--list-ports"},
        BadCase {"ValueForNoWindow", {"--no-window=yes"}, "--no-window"},
        BadCase {"StaleInWords", {"--stale", "soon"}, "'soon'"}, BadCase {"StaleNegative", {"--stale=-1"}, "'-1'"},
        BadCase {"StaleBeyondADay", {"--stale", "86401"}, "'86401'"},
        BadCase {"StaleWithoutValue", {"--stale"}, "--stale"},
        BadCase {"TcpWithoutHostOrPort", {"--port", "tcp://"}, "a port number is needed"},
        BadCase {"TcpWithoutPort", {"--port", "tcp://localhost"}, "a port number is needed"},
        BadCase {"PortNumberTooLarge", {"--port=tcp://localhost:65536"}, "'65536'"},
        BadCase {"PortNumberInWords", {"--port", "udp://:nmea"}, "'nmea'"},
        BadCase {"GpsdWithoutHost", {"--port", "gpsd://"}, "a host is needed"},
        BadCase {"UnknownScheme", {"--port", "ftp://example.org/gps"}, "unknown scheme 'ftp'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A long option may be shortened while it names only one.
TEST(StartupOptionsTest, TakesAnUnambiguousPrefix)
{
    // "--s" would be ambiguous between --stale and --settings, so "--st" is used; "--b=9600" shows
    // a prefix with a joined value; Given below uses the full option names, not the prefixes
    // typed.
    const StartupOptions options
        = StartupOptions::Parse({"--rec", "--any", "--po", "/dev/ttyACM0", "--b=9600", "--d", "--go", "--st=5"});
    EXPECT_EQ(options.action, Action::Run) << options.error;
    EXPECT_TRUE(options.reconnect);
    EXPECT_TRUE(options.anyTalker);
    EXPECT_EQ(options.port, "/dev/ttyACM0");
    EXPECT_EQ(options.baud, LineSpeed::Fixed(9600));
    EXPECT_EQ(options.folder, "--go"); // the word after an option that takes a value is its value
    EXPECT_FALSE(options.go);
    EXPECT_EQ(options.staleSeconds, 5);
    EXPECT_TRUE(options.Given("port"));
    EXPECT_TRUE(options.Given("stale"));
    // Prefixes of the deciding options and of --no-window are expanded the same way.
    EXPECT_EQ(StartupOptions::Parse({"--vers"}).action, Action::ShowVersion);
    EXPECT_EQ(StartupOptions::Parse({"--he"}).action, Action::ShowHelp);
    EXPECT_EQ(StartupOptions::Parse({"--list"}).action, Action::ListPorts);
    EXPECT_TRUE(StartupOptions::Parse({"--no"}).noWindow);
}

// The exact words: every bad command line is told the same way.
struct ReasonCase {
    const char* name;
    QStringList arguments;
    std::string reason;
};

// Google Test prints this name for a failing case instead of the struct's raw bytes.
void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

class BadCommandLineTable : public ::testing::TestWithParam<ReasonCase> { };

// The real program prints one line giving the reason and one pointing to the
// help, and exits with status 2 before anything else happens.
TEST_P(BadCommandLineTable, PrintsTheReasonAndThePointerToTheHelp)
{
    QProcess process;
    // MMHOOK_BINARY names the program to run; without it "mmhook" is looked up on the search path.
    process.start(qEnvironmentVariable("MMHOOK_BINARY", QStringLiteral("mmhook")), GetParam().arguments);
    // Waits up to twenty seconds; the ASSERT ends the test if the program has not finished, before
    // any output is read.
    ASSERT_TRUE(process.waitForFinished(20000));
    // NormalExit rules out a crash, so the exit code of 2 checked next is one the program chose.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    // The whole of standard error must be exactly these two lines, so any other line printed
    // before or after makes the test fail.
    EXPECT_EQ(process.readAllStandardError().toStdString(),
              "mmhook: " + GetParam().reason + "\nTry 'mmhook --help'.\n");
    // Nothing may reach standard output when the command line is refused.
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// FirstOfTwoBadValues shows that only the first bad value is reported, even after --help;
// MissingValueOfAPrefix and ValueForAShortenedSwitch show that messages name the full option,
// while an ambiguous prefix is named as typed along with both options it could mean.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLineTable,
    ::testing::Values(
        ReasonCase {"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
        ReasonCase {"UnknownOptionWithValue", {"--speed=9600"}, "unknown option '--speed'"},
        ReasonCase {"UnknownShortOption", {"-x"}, "unknown option '-x'"},
        ReasonCase {"SingleDashLongName", {"-go"}, "unknown option '-go'"},
        ReasonCase {"AmbiguousPrefix", {"--s", "5"}, "option '--s' is ambiguous: '--stale' or '--settings'"},
        ReasonCase {"AmbiguousPrefixWithValue", {"--s=5"}, "option '--s' is ambiguous: '--stale' or '--settings'"},
        ReasonCase {"MissingValue", {"--go", "--port"}, "option '--port' needs a value"},
        ReasonCase {"MissingValueOfAPrefix", {"--sett"}, "option '--settings' needs a value"},
        ReasonCase {"EmptyValue", {"--dir="}, "option '--dir' needs a value"},
        ReasonCase {"ValueForASwitch", {"--go=yes"}, "option '--go' takes no value"},
        ReasonCase {"ValueForTheShortHelp", {"-h=1"}, "option '-h' takes no value"},
        ReasonCase {"ValueForAShortenedSwitch", {"--recon=on"}, "option '--reconnect' takes no value"},
        ReasonCase {"StrayArgument",
                    {"/dev/ttyUSB0"},
                    "unexpected argument '/dev/ttyUSB0' (options start with --, as in --port /dev/ttyUSB0)"},
        ReasonCase {"ArgumentAfterTheEnd",
                    {"--go", "--", "x"},
                    "unexpected argument 'x' (options start with --, as in --port /dev/ttyUSB0)"},
        ReasonCase {"BadBaud",
                    {"--baud", "fast"},
                    "invalid --baud: 'fast' is not a baud rate (auto, or a whole number from 50 to 4000000)"},
        ReasonCase {"BadBaudWithListPorts",
                    {"--list-ports", "--baud", "0"},
                    "invalid --baud: '0' is not a baud rate (auto, or a whole number from 50 to 4000000)"},
        ReasonCase {"FirstOfTwoBadValues",
                    {"--help", "--baud", "fast", "--stale", "soon"},
                    "invalid --baud: 'fast' is not a baud rate (auto, or a whole number from 50 to 4000000)"},
        ReasonCase {"BadStale",
                    {"--stale=86401"},
                    "invalid --stale: '86401' is not a number of seconds (a whole number from 0 to 86400; 0 turns "
                    "it off)"},
        ReasonCase {"BadPort",
                    {"--port", "ftp://example.org/gps"},
                    "invalid --port: 'ftp://example.org/gps' has an unknown scheme 'ftp' (use a device path, "
                    "tcp://HOST:PORT, udp://[HOST]:PORT or gpsd://HOST[:PORT])"},
        ReasonCase {"WindowsPortName",
                    {"--port", "COM3"},
                    "invalid --port: COM ports are Windows' names; here the receiver is /dev/ttyUSB0 or "
                    "/dev/ttyACM0 (--list-ports lists them)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupOptionsTest, UsageNamesEveryOptionAndTheManualPage)
{
    // Usage returns the help text as a string without starting the program; each listed word must
    // appear somewhere in it.
    const std::string usage = StartupOptions::Usage();
    for (const char* option :
         {"--port", "--baud", "--dir", "--go", "--reconnect", "--stale", "--any-talker", "--settings", "--no-window",
          "--list-ports", "--help", "--version", "--baud auto", "mmhook.conf"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // The three network source forms and the manual page's name must appear as well.
    for (const char* form : {"gpsd://", "tcp://", "udp://", "mmhook(1)"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
}

// The usage is read in a terminal: no line wider than 80 columns.
TEST(StartupOptionsTest, UsageFitsATerminal)
{
    std::istringstream usage(StartupOptions::Usage());
    // getline splits at each '\n'; size counts bytes, which equal columns only while the text is
    // ASCII.
    for (std::string line; std::getline(usage, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

// The long options a text names: every "--name" in it, in any of the forms
// the three documents write it ("--port", "\\-\\-port").
std::set<std::string> LongOptions(const std::string& text)
{
    // Manual pages write hyphens as "\-"; replacing them first lets one pattern serve all three
    // documents.
    QString plain = QString::fromStdString(text);
    plain.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // A set, so an option named many times counts once and order does not matter when the sets are
    // compared.
    std::set<std::string> names;
    // The lookbehind skips "--" after a letter, digit, underscore or hyphen, so "a--b" and "---x"
    // give nothing; the name must start and end with a letter, so "--" alone, "--=" and one-letter
    // names are ignored. Example: "\-\-no\-window," becomes "--no-window," and yields "no-window".
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--([a-z][a-z-]*[a-z])"));
    for (const QRegularExpressionMatch& match : option.globalMatch(plain))
        names.insert(match.captured(1).toStdString());
    return names;
}

std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    // Returns the text from the first `from`, included, up to the next `to` after it, excluded;
    // empty when `from` is absent.
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    // The search for `to` starts past `from`, so a `to` inside `from` is not found; when `to` is
    // absent find gives npos and substr keeps the rest of the text. Example: Between("x
    // Options:\na\n\nb", "Options:\n", "\n\n") gives "Options:\na".
    return text.substr(start, text.find(to, start + from.size()) - start);
}

std::string Source(const std::string& path)
{
    // The path is relative to MMHOOK_SOURCE_DIR; a file that cannot be opened reads as empty,
    // which the ASSERTs on the sections below then report.
    std::ifstream file(qEnvironmentVariable("MMHOOK_SOURCE_DIR").toStdString() + "/" + path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// --help, the manual page's OPTIONS and the README's option table name the
// same long options, so that none can be added or dropped in one alone.
TEST(StartupOptionsTest, HelpManualPageAndReadmeNameTheSameOptions)
{
    QProcess process;
    process.start(qEnvironmentVariable("MMHOOK_BINARY", QStringLiteral("mmhook")), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(20000));
    const std::string help = process.readAllStandardOutput().toStdString();
    // Only the Options section of --help is compared, so option names elsewhere in the help do not
    // count.
    const std::string options = Between(help, "Options:\n", "\n\n");
    const std::string manual = Between(Source("app/mmhook.1"), ".SH OPTIONS", "\n.SH ");
    const std::string readme = Between(Source("README.md"), "| option | meaning |", "\n\n");
    ASSERT_FALSE(options.empty());
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(readme.empty());
    const std::set<std::string> fromHelp = LongOptions(options);
    // Guards the pattern: a hyphenated name must be read whole, or the three sets could agree
    // while all being wrong.
    EXPECT_TRUE(fromHelp.contains("no-window")) << options;
    EXPECT_EQ(LongOptions(manual), fromHelp);
    EXPECT_EQ(LongOptions(readme), fromHelp);
    // Each document must also list the short -h in its own notation: "-h," in plain text, "\-h" in
    // the manual page, "`-h`" in the README.
    for (const std::string& text : {options, manual, readme})
        EXPECT_TRUE(text.find("-h,") != std::string::npos || text.find("\\-h") != std::string::npos
                    || text.find("`-h`") != std::string::npos)
            << text;
}

} // namespace
