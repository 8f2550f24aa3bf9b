// The remembered settings: their file, what a bad file or value does, and how
// they meet the command line.
#include "app/Settings.h"
#include "app/StartupOptions.h"
#include "tests/support/FileState.h"
#include "tools/kit/TempFolder.h"

#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Settings takes its paths as QString while TempFolder hands out std::string, so every test
// converts through this one helper.
QString QPath(const std::string& path)
{
    return QString::fromStdString(path);
}

// The path sits in a subfolder "mmhook" that does not exist yet, so this test checks two things: a
// missing file is not a problem, and Load creates neither the file nor its folder.
TEST(SettingsTest, MissingFileGivesTheDefaultsAndCreatesNothing)
{
    TempFolder config;
    Settings settings(QPath(config.PathOf("mmhook/mmhook.conf")));
    EXPECT_THAT(settings.Load(), IsEmpty());
    const StartupOptions defaults;
    // The default port is compared with a default-built StartupOptions rather than a literal, so
    // the settings' default cannot drift from the command line's default.
    EXPECT_EQ(settings.Port(), defaults.port);
    EXPECT_EQ(settings.Baud(), LineSpeed::Fixed(4800));
    EXPECT_EQ(settings.Folder(), ".");
    EXPECT_FALSE(settings.Go());
    EXPECT_FALSE(settings.Reconnect());
    EXPECT_FALSE(settings.AnyTalker());
    EXPECT_EQ(settings.Stale(), 10);
    EXPECT_EQ(settings.FoundBaud(), 0);
    // An empty listing of the config folder shows that neither "mmhook" nor the file inside it was
    // made by constructing or loading.
    EXPECT_THAT(config.Names(), IsEmpty());
}

// Every key is set to a value other than its default, so a key that was silently skipped would
// show up. Three spellings of true are used ("true", "yes", "1"), and stale=0 shows that zero is
// in range and is not treated as missing.
TEST(SettingsTest, ReadsEveryKey)
{
    TempFolder config;
    TempFolder maps;
    // The dir value is built from a TempFolder that really exists, so the folder key is read from
    // a folder that is there.
    const std::string path = config.Write("mmhook.conf",
                                          "[General]\n"
                                          "port=/dev/serial/by-id/usb-u-blox_GNSS-if00\n"
                                          "baud=auto\n"
                                          "dir="
                                              + maps.Path()
                                              + "\n"
                                                "go=true\n"
                                                "reconnect=yes\n"
                                                "any-talker=1\n"
                                                "stale=0\n"
                                                "found-baud=38400\n");
    Settings settings(QPath(path));
    EXPECT_THAT(settings.Load(), IsEmpty());
    EXPECT_EQ(settings.Port(), "/dev/serial/by-id/usb-u-blox_GNSS-if00");
    EXPECT_TRUE(settings.Baud().IsAutomatic());
    EXPECT_EQ(settings.Folder(), maps.Path());
    EXPECT_TRUE(settings.Go());
    EXPECT_TRUE(settings.Reconnect());
    EXPECT_TRUE(settings.AnyTalker());
    EXPECT_EQ(settings.Stale(), 0);
    EXPECT_EQ(settings.FoundBaud(), 38400);
}

// Written by hand, without a section and with a network source.
TEST(SettingsTest, ReadsAFileWrittenByHand)
{
    // The file has no [General] header, a ";" comment line, and spaces around "=". The spaces must
    // not become part of the key or the value.
    TempFolder config;
    const std::string path
        = config.Write("mmhook.conf", "; the boat's multiplexer\nport = udp://:10110\nbaud = 9600\n");
    Settings settings(QPath(path));
    EXPECT_THAT(settings.Load(), IsEmpty());
    EXPECT_EQ(settings.Port(), "udp://:10110");
    EXPECT_EQ(settings.Baud(), LineSpeed::Fixed(9600));
}

// Each row holds one bad line for the file, the key that the problem must name in its prefix, and
// a fragment of the problem's wording.
struct BadValueCase {
    const char* name;
    std::string line;
    std::string key;
    std::string mentions;
};

// Without this overload gtest would print the struct as raw bytes in failure messages; printing
// the name keeps failures readable.
void PrintTo(const BadValueCase& c, std::ostream* out)
{
    *out << c.name;
}

class BadValueTable : public ::testing::TestWithParam<BadValueCase> { };

// A bad value leaves its key at the default and says so in one line naming
// the file and the key; the file's good values are still taken, and the file
// stays as it was.
TEST_P(BadValueTable, LeavesTheDefaultAndSaysSoOnce)
{
    TempFolder config;
    // A good reconnect=true comes before the bad line, so a key that parses well is still checked
    // to be applied (options.reconnect below) despite the bad neighbour.
    const std::string content = "[General]\nreconnect=true\n" + GetParam().line + "\n";
    const std::string path = config.Write("mmhook.conf", content);
    const FileState before = StateOf(config, "mmhook.conf");
    Settings settings(QPath(path));
    const std::vector<std::string> problems = settings.Load();
    // ASSERT rather than EXPECT, because problems[0] is indexed on the next lines and must exist.
    ASSERT_EQ(problems.size(), 1u);
    // The prefix is "<path>: <key>: ", for example "/tmp/x/mmhook.conf: baud: 'fast' is not a baud
    // rate".
    EXPECT_THAT(problems[0], StartsWith(path + ": " + GetParam().key + ": "));
    EXPECT_THAT(problems[0], HasSubstr(GetParam().mentions));
    EXPECT_EQ(problems[0].find('\n'), std::string::npos);

    // ApplyTo writes into default-built options, and each field is compared with a second default
    // instance. So any field the bad line touched would differ.
    StartupOptions options;
    settings.ApplyTo(options);
    const StartupOptions defaults;
    EXPECT_EQ(options.port, defaults.port);
    EXPECT_EQ(options.baud, defaults.baud);
    EXPECT_EQ(options.folder, defaults.folder);
    EXPECT_EQ(options.go, defaults.go);
    EXPECT_EQ(options.anyTalker, defaults.anyTalker);
    EXPECT_EQ(settings.Stale(), Settings::kDefaultStale);
    EXPECT_EQ(settings.FoundBaud(), 0);
    EXPECT_TRUE(options.reconnect);
    // The file's state before and after must be equal: a bad value is reported, not rewritten or
    // removed.
    EXPECT_EQ(StateOf(config, "mmhook.conf"), before);
}

// The rows probe the limits. 4000001 is one baud too many, 86401 is one second over a day, and
// "auto" is accepted only in lower case and never for found-baud. A comma is reported rather than
// split into a list.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTable,
    ::testing::Values(BadValueCase {"PortWithoutNumber", "port=tcp://localhost", "port", "a port number is needed"},
                      BadValueCase {"PortOfUnknownScheme", "port=nmea://boat", "port", "unknown scheme"},
                      BadValueCase {"PortEmpty", "port=", "port", "no source"},
                      BadValueCase {"BaudInWords", "baud=fast", "baud", "'fast' is not a baud rate"},
                      BadValueCase {"BaudTooFast", "baud=4000001", "baud", "'4000001'"},
                      BadValueCase {"BaudAutoInCapitals", "baud=AUTO", "baud", "'AUTO'"},
                      BadValueCase {"DirEmpty", "dir=", "dir", "no folder is given"},
                      BadValueCase {"GoMaybe", "go=maybe", "go", "'maybe' is neither true nor false"},
                      BadValueCase {"AnyTalkerNumber", "any-talker=2", "any-talker", "'2'"},
                      BadValueCase {"StaleNegative", "stale=-1", "stale", "'-1'"},
                      BadValueCase {"StaleInWords", "stale=ten", "stale", "'ten'"},
                      BadValueCase {"StaleOverADay", "stale=86401", "stale", "'86401'"},
                      BadValueCase {"FoundBaudAuto", "found-baud=auto", "found-baud", "'auto'"},
                      BadValueCase {"CommaMakesAList", "dir=/srv/maps,old", "dir", "comma"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder the file names is taken as written whether it is there or not
// (a stick not mounted yet, a file in its place): "Go" refuses it then, where
// falling back to another folder would hand off where the map does not read.
TEST(SettingsTest, FolderIsTakenAsWrittenThereOrNot)
{
    // The first path does not exist and the second is expected to be a file, not a folder. Both
    // must load with no problem and reach the options unchanged.
    for (const std::string folder : {"/nonexistent/maps", "/etc/hostname"}) {
        TempFolder config;
        const std::string path = config.Write("mmhook.conf", "dir=" + folder + "\n");
        Settings settings(QPath(path));
        EXPECT_THAT(settings.Load(), IsEmpty()) << folder;
        StartupOptions options;
        settings.ApplyTo(options);
        EXPECT_EQ(options.folder, folder);
        // Account lists the folder in key=value form exactly as it was written.
        EXPECT_THAT(settings.Account(options), HasSubstr("dir=" + folder));
    }
}

// Windows' way: a value is read as written, so the help's own example
// dir=C:\Maps names C:\Maps, and what is chosen is written with its
// backslashes as they are (here a Linux folder with a backslash in its name).
TEST(SettingsTest, LiteralFileTakesBackslashesAsWritten)
{
    // In Literal style a backslash is an ordinary character. The value "auto ; ..." still reads as
    // automatic, so a trailing ";" comment is stripped from the value, and the CRLF line ends are
    // accepted.
    TempFolder config;
    TempFolder maps;
    const std::string path = config.Write("mmhook.ini",
                                          "dir=C:\\Maps\r\n"
                                          "baud=auto ; the u-blox\r\n");
    Settings settings(QPath(path), {}, KeyFile::Style::Literal);
    EXPECT_THAT(settings.Load(), IsEmpty());
    EXPECT_EQ(settings.Folder(), "C:\\Maps");
    EXPECT_TRUE(settings.Baud().IsAutomatic());

    // SetFolder refuses a folder that is not there (see the MissingFolder row below). So a real
    // folder whose name contains the backslash is made first.
    ASSERT_EQ(::mkdir(maps.PathOf("C:\\Maps").c_str(), 0755), 0);
    std::string problem;
    ASSERT_TRUE(settings.SetFolder(maps.PathOf("C:\\Maps"), &problem)) << problem;
    // Only the dir line is replaced. Its CRLF ending and the other line, with its trailing
    // comment, come back byte for byte.
    EXPECT_EQ(config.Read("mmhook.ini"), "dir=" + maps.PathOf("C:\\Maps") + "\r\nbaud=auto ; the u-blox\r\n");
    Settings next(QPath(path), {}, KeyFile::Style::Literal);
    EXPECT_THAT(next.Load(), IsEmpty());
    EXPECT_EQ(next.Folder(), maps.PathOf("C:\\Maps"));
}

// Two bad keys give two problems in the file's order, which ElementsAre checks. The good port
// after them is still taken.
TEST(SettingsTest, EveryBadValueHasItsOwnLine)
{
    TempFolder config;
    const std::string path = config.Write("mmhook.conf", "baud=fast\ngo=maybe\nport=/dev/ttyACM0\n");
    Settings settings(QPath(path));
    EXPECT_THAT(settings.Load(), ElementsAre(StartsWith(path + ": baud: "), StartsWith(path + ": go: ")));
    EXPECT_EQ(settings.Port(), "/dev/ttyACM0");
}

// A folder in the file's place cannot be read, even by root; without root a
// file without read permission cannot either.
TEST(SettingsTest, UnreadableFileGivesTheDefaultsAndIsNeverWrittenOver)
{
    TempFolder config;
    // A folder standing where the file should be cannot be read by anyone, root included, so this
    // case is always tested.
    std::vector<std::string> unreadable {config.PathOf("folder.conf")};
    ASSERT_EQ(::mkdir(unreadable[0].c_str(), 0755), 0);
    // Root reads a file whatever its mode, so the write-only file is added as a second case only
    // when the test does not run as root.
    if (::geteuid() != 0) {
        unreadable.push_back(config.Write("locked.conf", "port=/dev/ttyACM0\n"));
        // Mode 0200 gives the owner write permission but not read permission.
        ASSERT_EQ(::chmod(unreadable[1].c_str(), 0200), 0);
    }
    for (const std::string& path : unreadable) {
        Settings settings(QPath(path));
        const std::vector<std::string> problems = settings.Load();
        ASSERT_EQ(problems.size(), 1u) << path;
        EXPECT_THAT(problems[0], StartsWith(path + ": cannot be read ("));
        EXPECT_EQ(settings.Port(), "/dev/ttyUSB0");
        std::string problem;
        // After a failed read, a setter refuses to write. Writing would replace content that was
        // never read. The refused value is not kept in memory either, since Go() stays false.
        EXPECT_FALSE(settings.SetGo(true, &problem)) << path;
        EXPECT_THAT(problem, HasSubstr("not written over"));
        EXPECT_FALSE(settings.Go());
    }
    ::chmod(config.PathOf("locked.conf").c_str(), 0600);
    EXPECT_EQ(config.Read("locked.conf").value_or("port=/dev/ttyACM0\n"), "port=/dev/ttyACM0\n");
}

TEST(SettingsTest, LoadingWritesNothing)
{
    // The file mixes a comment, spaces around "=", and a bad value. None of these may provoke a
    // rewrite on load.
    TempFolder config;
    const std::string path = config.Write("mmhook.conf", "# by hand\nport = /dev/ttyACM0\nbaud=fast\n");
    const FileState before = StateOf(config, "mmhook.conf");
    {
        Settings settings(QPath(path));
        static_cast<void>(settings.Load());
        StartupOptions options;
        settings.ApplyTo(options);
    }
    EXPECT_EQ(StateOf(config, "mmhook.conf"), before);
    // The listing must hold only the original file, so no lock, backup or temporary file is left
    // beside it.
    EXPECT_THAT(config.Names(), ElementsAre("mmhook.conf"));
}

// What the window chooses is written at once, where the next start finds it,
// and the file's other keys stay, bad ones included.
TEST(SettingsTest, ChoicesAreWrittenAtOnceForTheNextStart)
{
    TempFolder config;
    TempFolder maps;
    // go=maybe is a bad value that must survive the rewrites below verbatim. It is why each Load
    // reports exactly one problem.
    const std::string path = config.Write("mmhook.conf", "[General]\nreconnect=true\ngo=maybe\n");
    Settings settings(QPath(path));
    ASSERT_EQ(settings.Load().size(), 1u);
    // The setters are called without a problem pointer, so that argument is optional.
    EXPECT_TRUE(settings.SetPort("gpsd://localhost"));
    EXPECT_TRUE(settings.SetBaud(LineSpeed::Automatic()));
    EXPECT_TRUE(settings.SetFolder(maps.Path()));
    EXPECT_TRUE(settings.SetAnyTalker(true));
    EXPECT_TRUE(settings.SetStale(30));
    EXPECT_EQ(settings.Port(), "gpsd://localhost");

    // value_or("") makes a missing file fail the substring checks instead of throwing.
    const std::string written = config.Read("mmhook.conf").value_or("");
    EXPECT_THAT(written, HasSubstr("baud=auto\n"));
    EXPECT_THAT(written, HasSubstr("go=maybe\n"));
    Settings next(QPath(path));
    // The new instance still reports the untouched go=maybe, one problem, as the first load did.
    ASSERT_EQ(next.Load().size(), 1u);
    EXPECT_EQ(next.Port(), "gpsd://localhost");
    EXPECT_TRUE(next.Baud().IsAutomatic());
    EXPECT_EQ(next.Folder(), maps.Path());
    EXPECT_TRUE(next.AnyTalker());
    EXPECT_TRUE(next.Reconnect());
    EXPECT_EQ(next.Stale(), 30);
}

// The file as its user wrote it: comments, no [General], keys in an order of
// their own, spaces around "=". A choice changes its key's line and nothing
// else; a key the file lacks gets a line of its own after the last key.
TEST(SettingsTest, ChoiceChangesOnlyItsLineOfAFileWrittenByHand)
{
    TempFolder config;
    const std::string byHand = "# mmhook on the boat\n"
                               "baud = auto\n"
                               "; the u-blox on the mast\n"
                               "port = /dev/ttyUSB0   ; not ttyACM0\n"
                               "\n"
                               "reconnect=yes\n"
                               "# end\n";
    const std::string path = config.Write("mmhook.conf", byHand);
    Settings settings(QPath(path));
    ASSERT_THAT(settings.Load(), IsEmpty());

    ASSERT_TRUE(settings.SetPort("/dev/ttyACM0"));
    std::string expected = byHand;
    // 12 is the length of "/dev/ttyUSB0". Replacing only those characters keeps the line's spaces
    // and its "; not ttyACM0" comment.
    expected.replace(expected.find("/dev/ttyUSB0"), 12, "/dev/ttyACM0");
    EXPECT_EQ(config.Read("mmhook.conf"), expected);

    ASSERT_TRUE(settings.SetGo(true));
    // A replace of length 0 inserts. The new key goes right after "reconnect=yes", the last key
    // line, and before "# end", not at the very end of the file.
    expected.replace(expected.find("# end"), 0, "go=true\n");
    EXPECT_EQ(config.Read("mmhook.conf"), expected);

    Settings next(QPath(path));
    ASSERT_THAT(next.Load(), IsEmpty());
    EXPECT_EQ(next.Port(), "/dev/ttyACM0");
    EXPECT_TRUE(next.Go());
    EXPECT_TRUE(next.Reconnect());
    EXPECT_TRUE(next.Baud().IsAutomatic());
}

// The speed found is state: it goes to the state file, the settings file is
// not touched, and the next start finds it there.
TEST(SettingsTest, FoundSpeedIsKeptInTheStateFileOnly)
{
    TempFolder config;
    TempFolder state;
    const std::string path = config.Write("mmhook.conf", "; by hand\nbaud=auto\n");
    const FileState before = StateOf(config, "mmhook.conf");
    // The state file lies in a subfolder that does not exist yet. SetFoundBaud must create it.
    const QString statePath = QPath(state.PathOf("mmhook/state"));
    Settings settings(QPath(path), statePath);
    ASSERT_THAT(settings.Load(), IsEmpty());
    EXPECT_EQ(settings.FoundBaud(), 0);
    ASSERT_TRUE(settings.SetFoundBaud(38400));
    EXPECT_EQ(settings.FoundBaud(), 38400);
    EXPECT_EQ(StateOf(config, "mmhook.conf"), before);
    // The state file holds exactly the one key line, with no [General] header.
    EXPECT_EQ(state.Read("mmhook/state"), "found-baud=38400\n");

    Settings next(QPath(path), statePath);
    ASSERT_THAT(next.Load(), IsEmpty());
    EXPECT_EQ(next.FoundBaud(), 38400);
}

// A settings file from an earlier version holds found-baud: it is read as long
// as the state holds no speed, and never written again.
TEST(SettingsTest, FoundSpeedInAnOldSettingsFileIsReadNeverWritten)
{
    TempFolder config;
    TempFolder state;
    const std::string path = config.Write("mmhook.conf", "[General]\nbaud=auto\nfound-baud=9600\n");
    const FileState before = StateOf(config, "mmhook.conf");
    const QString statePath = QPath(state.PathOf("mmhook/state"));
    Settings settings(QPath(path), statePath);
    ASSERT_THAT(settings.Load(), IsEmpty());
    // The state file does not exist yet, so the old value is taken from the settings file.
    EXPECT_EQ(settings.FoundBaud(), 9600);
    ASSERT_TRUE(settings.SetFoundBaud(38400));
    // The settings file keeps its found-baud=9600 untouched; the new speed goes only to the state
    // file.
    EXPECT_EQ(StateOf(config, "mmhook.conf"), before);

    Settings next(QPath(path), statePath);
    ASSERT_THAT(next.Load(), IsEmpty());
    // The state file's 38400 now wins over the settings file's 9600.
    EXPECT_EQ(next.FoundBaud(), 38400);
}

TEST(SettingsTest, BadFoundSpeedInTheStateFileIsToldAndIgnored)
{
    TempFolder config;
    TempFolder state;
    // The settings file is never made here, so the only possible problem is the state file's.
    const std::string statePath = state.Write("state", "found-baud=auto\n");
    Settings settings(QPath(config.PathOf("mmhook.conf")), QPath(statePath));
    const std::vector<std::string> problems = settings.Load();
    ASSERT_EQ(problems.size(), 1u);
    // The problem names the state file's path, not the settings file's. This shows each value is
    // reported against the file it came from.
    EXPECT_THAT(problems[0], StartsWith(statePath + ": found-baud: 'auto'"));
    EXPECT_EQ(settings.FoundBaud(), 0);
}

// Each row pairs one bad file line with a command line. The said field is the expected end of the
// single problem.
struct InsteadCase {
    const char* name;
    std::string line;
    std::vector<std::string> arguments;
    std::string said; // the end of the problem's line
};

void PrintTo(const InsteadCase& c, std::ostream* out)
{
    *out << c.name;
}

class UsedInsteadTable : public ::testing::TestWithParam<InsteadCase> { };

// A bad value in the file says what is used in its place: the option the
// command line gives, or else the default.
TEST_P(UsedInsteadTable, SaysWhatIsReallyUsed)
{
    TempFolder config;
    const std::string path = config.Write("mmhook.conf", GetParam().line + "\n");
    // The argument list holds only options, without a program name.
    StartupOptions options = StartupOptions::Parse(GetParam().arguments);
    ASSERT_EQ(options.action, StartupOptions::Action::Run) << options.error;
    Settings settings(QPath(path));
    // Load takes the parsed options so that the problem can name what replaces the bad value.
    const std::vector<std::string> problems = settings.Load(options);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0], ::testing::EndsWith(GetParam().said));
}

// Both "--baud=9600" and "--baud 9600" are echoed as "--baud 9600", and a switch is echoed without
// a value. An unrelated option leaves the default as the replacement. --no-window counts as giving
// go.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsedInsteadTable,
    ::testing::Values(
        InsteadCase {"DirDefault", "dir=", {}, "; the default (.) is used"},
        InsteadCase {"DirGiven", "dir=", {"--dir", "/srv/map"}, "; --dir /srv/map from the command line is used"},
        InsteadCase {"BaudGiven", "baud=fast", {"--baud=9600"}, "; --baud 9600 from the command line is used"},
        InsteadCase {"BaudGivenAuto", "baud=fast", {"--baud", "auto"}, "; --baud auto from the command line is used"},
        InsteadCase {"PortGiven",
                     "port=tcp://",
                     {"--port", "udp://:10110"},
                     "; --port udp://:10110 from the command line is used"},
        InsteadCase {"StaleGiven", "stale=ten", {"--stale", "3"}, "; --stale 3 from the command line is used"},
        InsteadCase {"SwitchGiven", "reconnect=maybe", {"--reconnect"}, "; --reconnect from the command line is used"},
        InsteadCase {"OtherOptionGiven", "go=maybe", {"--dir", "/srv/map"}, "; the default (false) is used"},
        InsteadCase {"GoImpliedWithoutAWindow",
                     "go=maybe",
                     {"--no-window"},
                     "; --no-window (it opens the port at once) from the command line is used"}),
    [](const auto& info) { return std::string(info.param.name); });

// content is optional so that the "no file" case can be a row like the others.
struct AccountCase {
    const char* name;
    std::optional<std::string> content; // none: no file
    std::vector<std::string> arguments;
    std::string said; // after the file's path
};

void PrintTo(const AccountCase& c, std::ostream* out)
{
    *out << c.name;
}

class AccountTable : public ::testing::TestWithParam<AccountCase> { };

// What a run without a window logs at start about its settings: the file and
// every value taken from it, so that a service does nothing unexpected.
TEST_P(AccountTable, NamesTheFileAndTheValuesTaken)
{
    TempFolder config;
    const std::string path = config.PathOf("mmhook.conf");
    if (GetParam().content)
        config.Write("mmhook.conf", *GetParam().content);
    StartupOptions options = StartupOptions::Parse(GetParam().arguments);
    ASSERT_EQ(options.action, StartupOptions::Action::Run) << options.error;
    Settings settings(QPath(path));
    // The problems are discarded on purpose. Only the account text matters here, and ApplyTo must
    // run first so that the command line's values are settled.
    static_cast<void>(settings.Load(options));
    settings.ApplyTo(options);
    const std::string account = settings.Account(options);
    // The first occurrence of the temporary path is replaced with "FILE", so the expected text
    // does not depend on where the temporary folder lies.
    EXPECT_EQ(account.substr(0, account.find(path)) + "FILE" + account.substr(account.find(path) + path.size()),
              GetParam().said);
}

// EveryValue shows the account uses a fixed order (port, baud, reconnect, any-talker, stale), not
// the file's order, and that "off" reads as false. Values the command line overrides, and bad
// values, are left out.
INSTANTIATE_TEST_SUITE_P(
    Files, AccountTable,
    ::testing::Values(
        AccountCase {"NoFile", std::nullopt, {}, "no settings file FILE: the command line and the defaults only"},
        AccountCase {"EveryValue",
                     "; by hand\nreconnect=yes\nbaud=auto\nport=udp://:10110\nstale=30\nany-talker=off\n",
                     {},
                     "settings read from FILE: port=udp://:10110, baud=auto, reconnect=true, any-talker=false, "
                     "stale=30"},
        AccountCase {"CommandLineWins",
                     "port=udp://:10110\nreconnect=true\n",
                     {"--port", "/dev/ttyACM0"},
                     "settings read from FILE: reconnect=true"},
        AccountCase {"BadValueLeftOut", "baud=fast\ngo=true\n", {}, "settings read from FILE: go=true"},
        AccountCase {"NothingTaken",
                     "; only this\nbaud=9600\n",
                     {"--baud", "auto"},
                     "settings read from FILE: none of its values is used"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings path is the temporary folder itself, which cannot be read as a file, so the account
// gives the "could not be read" wording.
TEST(SettingsTest, AccountOfAFileThatCannotBeRead)
{
    TempFolder config;
    Settings settings(QPath(config.Path())); // a folder
    static_cast<void>(settings.Load());
    EXPECT_EQ(settings.Account(StartupOptions()),
              "the settings file " + config.Path() + " could not be read: the command line and the defaults only");
}

// Loading a missing file under a missing folder is fine. The first setter then makes both, and a
// new instance reads the value back.
TEST(SettingsTest, FirstChoiceCreatesTheFileAndItsFolder)
{
    TempFolder config;
    Settings settings(QPath(config.PathOf("mmhook/mmhook.conf")));
    ASSERT_THAT(settings.Load(), IsEmpty());
    EXPECT_TRUE(settings.SetGo(true));
    Settings next(QPath(config.PathOf("mmhook/mmhook.conf")));
    ASSERT_THAT(next.Load(), IsEmpty());
    EXPECT_TRUE(next.Go());
}

// Setting the values the file already holds must not rewrite it. FileState before and after must
// be equal.
TEST(SettingsTest, ChoosingWhatIsAlreadyChosenLeavesTheFileAlone)
{
    TempFolder config;
    const std::string path = config.Write("mmhook.conf", "[General]\nport=/dev/ttyACM0\ngo=true\n");
    const FileState before = StateOf(config, "mmhook.conf");
    Settings settings(QPath(path));
    ASSERT_THAT(settings.Load(), IsEmpty());
    EXPECT_TRUE(settings.SetPort("/dev/ttyACM0"));
    EXPECT_TRUE(settings.SetGo(true));
    EXPECT_EQ(StateOf(config, "mmhook.conf"), before);
}

struct RefusedCase {
    const char* name;
    // Each row calls one setter with a problem pointer, so one fixture can cover setters of
    // different types.
    std::function<bool(Settings&, std::string*)> set;
    std::string mentions;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedChoiceTable : public ::testing::TestWithParam<RefusedCase> { };

// A value the command line would refuse is refused here too, and nothing is written.
TEST_P(RefusedChoiceTable, IsNotKeptNorWritten)
{
    TempFolder config;
    Settings settings(QPath(config.PathOf("mmhook.conf")));
    ASSERT_THAT(settings.Load(), IsEmpty());
    std::string problem;
    EXPECT_FALSE(GetParam().set(settings, &problem));
    EXPECT_THAT(problem, HasSubstr(GetParam().mentions));
    // A refused choice creates no file at all, not even an empty one.
    EXPECT_THAT(config.Names(), IsEmpty());
    // The port and folder stay at their defaults, so a refused value is not kept in memory either.
    EXPECT_EQ(settings.Port(), "/dev/ttyUSB0");
    EXPECT_EQ(settings.Folder(), ".");
}

// 5000000 is above the highest accepted speed. Zero is refused for found-baud even though
// FoundBaud() reports 0 when no speed is known.
INSTANTIATE_TEST_SUITE_P(
    Choices, RefusedChoiceTable,
    ::testing::Values(
        RefusedCase {"MalformedSource", [](Settings& s, std::string* p) { return s.SetPort("tcp://", p); },
                     "a port number is needed"},
        RefusedCase {"MissingFolder", [](Settings& s, std::string* p) { return s.SetFolder("/nonexistent/maps", p); },
                     "is not a folder"},
        RefusedCase {"SpeedTooFast",
                     [](Settings& s, std::string* p) { return s.SetBaud(LineSpeed::Fixed(5'000'000), p); },
                     "'5000000'"},
        RefusedCase {"StaleNegative", [](Settings& s, std::string* p) { return s.SetStale(-5, p); }, "'-5'"},
        RefusedCase {"FoundSpeedZero", [](Settings& s, std::string* p) { return s.SetFoundBaud(0, p); }, "'0'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrecedenceCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string port;
    LineSpeed baud;
    bool go;
    bool reconnect;
};

void PrintTo(const PrecedenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class PrecedenceTable : public ::testing::TestWithParam<PrecedenceCase> { };

// Settings port=/dev/ttyACM0, baud=auto, go=true, reconnect=false: each
// option on the command line wins, each one left out comes from the file.
TEST_P(PrecedenceTable, TheCommandLineWinsOptionByOption)
{
    TempFolder config;
    const std::string path
        = config.Write("mmhook.conf", "[General]\nport=/dev/ttyACM0\nbaud=auto\ngo=true\nreconnect=false\n");
    Settings settings(QPath(path));
    ASSERT_THAT(settings.Load(), IsEmpty());
    StartupOptions options = StartupOptions::Parse(GetParam().arguments);
    ASSERT_EQ(options.action, StartupOptions::Action::Run) << options.error;
    settings.ApplyTo(options);
    EXPECT_EQ(options.port, GetParam().port);
    EXPECT_EQ(options.baud, GetParam().baud);
    EXPECT_EQ(options.go, GetParam().go);
    EXPECT_EQ(options.reconnect, GetParam().reconnect);
}

// DefaultSpeedGivenOutright passes 4800, the default, and still beats the file's auto. So ApplyTo
// asks whether an option was given, not whether it differs from the default.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PrecedenceTable,
    ::testing::Values(
        PrecedenceCase {"Nothing", {}, "/dev/ttyACM0", LineSpeed::Automatic(), true, false},
        PrecedenceCase {"OtherPort", {"--port", "/dev/ttyUSB3"}, "/dev/ttyUSB3", LineSpeed::Automatic(), true, false},
        PrecedenceCase {"FixedSpeed", {"--baud=9600"}, "/dev/ttyACM0", LineSpeed::Fixed(9600), true, false},
        PrecedenceCase {
            "DefaultSpeedGivenOutright", {"--baud", "4800"}, "/dev/ttyACM0", LineSpeed::Fixed(4800), true, false},
        PrecedenceCase {"Reconnect", {"--reconnect"}, "/dev/ttyACM0", LineSpeed::Automatic(), true, true},
        PrecedenceCase {"OtherSettingsFile",
                        {"--settings", "/nonexistent.conf"},
                        "/dev/ttyACM0",
                        LineSpeed::Automatic(),
                        true,
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
    const char* name;
    // configHome holds the value for whichever XDG variable the table sets, including
    // XDG_STATE_HOME below.
    const char* configHome; // the XDG variable's value; nullptr: unset
    std::string expected; // "~" stands for the home folder
};

void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << c.name;
}

class DefaultPathTable : public ::testing::TestWithParam<PathCase> { };

// `path` with the environment's `variable` set to `value` (unset for nullptr)
// for the while, and "~" standing for the home folder in `expected`.
void ExpectPathWith(const char* variable, const char* value, const std::function<QString()>& path, std::string expected)
{
    // Whether the variable was set is kept apart from its value, because an unset variable and an
    // empty one both give an empty QByteArray. The Empty row needs the two told apart when the
    // environment is restored.
    const QByteArray saved = qgetenv(variable);
    const bool wasSet = qEnvironmentVariableIsSet(variable);
    if (value)
        qputenv(variable, value);
    else
        qunsetenv(variable);
    if (expected.starts_with('~'))
        expected = QDir::homePath().toStdString() + expected.substr(1);
    // EXPECT rather than ASSERT, so the environment is always restored below even when the path is
    // wrong. An ASSERT would return before the restore.
    EXPECT_EQ(path().toStdString(), expected);
    if (wasSet)
        qputenv(variable, saved);
    else
        qunsetenv(variable);
}

TEST_P(DefaultPathTable, FollowsTheBaseDirectoryRules)
{
    ExpectPathWith("XDG_CONFIG_HOME", GetParam().configHome, &Settings::DefaultPath, GetParam().expected);
}

// An empty value and a relative one are both ignored: each falls back to the home folder's
// .config, the same as unset.
INSTANTIATE_TEST_SUITE_P(Environments, DefaultPathTable,
                         ::testing::Values(PathCase {"Set", "/srv/config", "/srv/config/mmhook/mmhook.conf"},
                                           PathCase {"Unset", nullptr, "~/.config/mmhook/mmhook.conf"},
                                           PathCase {"Empty", "", "~/.config/mmhook/mmhook.conf"},
                                           PathCase {"Relative", "config", "~/.config/mmhook/mmhook.conf"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state path has its own fixture but reuses PathCase, with XDG_STATE_HOME and a fallback under
// ~/.local/state.
class DefaultStatePathTable : public ::testing::TestWithParam<PathCase> { };

TEST_P(DefaultStatePathTable, FollowsTheBaseDirectoryRules)
{
    ExpectPathWith("XDG_STATE_HOME", GetParam().configHome, &Settings::DefaultStatePath, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Environments, DefaultStatePathTable,
                         ::testing::Values(PathCase {"Set", "/srv/state", "/srv/state/mmhook/state"},
                                           PathCase {"Unset", nullptr, "~/.local/state/mmhook/state"},
                                           PathCase {"Empty", "", "~/.local/state/mmhook/state"},
                                           PathCase {"Relative", "state", "~/.local/state/mmhook/state"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Given reports which options appeared on the command line, separately from their values. That is
// what lets ApplyTo leave such options alone.
TEST(SettingsTest, CommandLineNamesTheSettingsFileAndWhatItGave)
{
    const StartupOptions options = StartupOptions::Parse({"--settings", "/srv/boat.conf", "--go"});
    ASSERT_EQ(options.action, StartupOptions::Action::Run) << options.error;
    EXPECT_EQ(options.settingsFile, "/srv/boat.conf");
    EXPECT_TRUE(options.Given("go"));
    EXPECT_TRUE(options.Given("settings"));
    EXPECT_FALSE(options.Given("port"));
    // "--settings=" with an empty value makes the parse fail instead of naming no file.
    EXPECT_EQ(StartupOptions::Parse({"--settings="}).action, StartupOptions::Action::Fail);
}

} // namespace
