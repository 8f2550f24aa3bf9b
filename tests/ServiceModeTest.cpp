// mmhook --no-window as a service runs it: no display of any kind, a receiver
// on a pseudo-terminal, a temporary hand-off folder, the event log on
// standard error, and the exit status a service manager acts on.
#include "tests/support/AsNobody.h"
#include "tests/support/FeedUntilHandedOff.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPortUnavailable = 3;
constexpr int kUsageError = 2;

std::string Binary()
{
    return ProgramUnderTest::Path();
}

// The program with `arguments`, and nothing in its environment that could
// lead Qt to a display or a platform plugin.
ChildProcess::Request Mmhook(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), Binary());
    ChildProcess::Request request = ChildProcess::Request::Of(std::move(arguments));
    request.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XDG_SESSION_TYPE"};
    return request;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line on standard error is an event: a time stamp with its offset,
// then an error number or not, then the port.
void ExpectOnlyEventLines(const std::string& errors, const std::string& port)
{
    const std::regex event(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (error \d{4} )?)" + port + ": .+");
    const std::vector<std::string> lines = Lines(errors);
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, event)) << line;
}

bool HasLineWith(const std::string& errors, const std::string& part)
{
    for (const std::string& line : Lines(errors))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// The memory map of `pid`: which libraries and plugins it has loaded.
std::string MapsOf(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening,
// and held for the test's whole life so that nothing else takes it.
class RefusingPort {
public:
    RefusingPort()
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no port to refuse on");
        number_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::string Source() const { return "tcp://127.0.0.1:" + std::to_string(number_); }

private:
    int fd_;
    int number_ = 0;
};

struct SignalCase {
    const char* name;
    int signalNumber;
    std::vector<std::string> extra; // beyond --no-window, --port and --dir
};

class ServiceSignalTable : public ::testing::TestWithParam<SignalCase> { };

// It hands off with no display at all and no platform plugin loaded, writes
// only event lines to standard error, and on the signal closes the port,
// removes the files and exits 0.
TEST_P(ServiceSignalTable, HandsOffThenEndsCleanly)
{
    PseudoTerminal receiver;
    TempFolder folder;
    std::vector<std::string> arguments {"--no-window", "--port", receiver.Path(), "--dir", folder.Path()};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    ChildProcess service(Mmhook(arguments));

    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder)) << "no hand-off in " << folder.Path();
    // Nothing of the window is loaded: neither its module nor the GUI
    // libraries, no platform plugin, nor what a display connection loads.
    const std::string maps = MapsOf(service.Pid());
    ASSERT_NE(maps.find("libQt6Core"), std::string::npos) << maps;
    for (const char* windowPart : {"mmhook-window", "libQt6Gui", "libQt6Widgets", "/platforms/", "libQt6XcbQpa",
                                   "libxkbcommon", "libQt6WaylandClient", "libGL", "libEGL", "libfontconfig"})
        EXPECT_EQ(maps.find(windowPart), std::string::npos) << windowPart << " is loaded";

    service.Signal(GetParam().signalNumber);
    const ChildProcess::Ending ending = service.Finish(kTestGuard);
    EXPECT_EQ(ending.exitCode, 0) << ending.errors;
    EXPECT_TRUE(folder.Names().empty()) << "left behind: " << folder.Names().front();
    EXPECT_TRUE(ending.output.empty()) << ending.output;
    ExpectOnlyEventLines(ending.errors, receiver.Path());
    EXPECT_TRUE(HasLineWith(ending.errors, ": opened")) << ending.errors;
    EXPECT_TRUE(HasLineWith(ending.errors, ": stopped")) << ending.errors;
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceSignalTable,
                         ::testing::Values(SignalCase {"Terminate", SIGTERM, {"--go"}},
                                           SignalCase {"InterruptWithoutGo", SIGINT, {}},
                                           SignalCase {"HangUpWithReconnect", SIGHUP, {"--reconnect"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SettingsLogCase {
    const char* name;
    std::optional<std::string> settings; // the settings file's content; none: no file
    std::vector<std::string> extra; // beyond --no-window, --port, --dir and --settings
    std::string said; // the first line's text after the port, FILE standing for the settings file
};

void PrintTo(const SettingsLogCase& c, std::ostream* out)
{
    *out << c.name;
}

class ServiceSettingsTable : public ::testing::TestWithParam<SettingsLogCase> { };

// Nobody sees a window that would show what the settings chose: the first
// line of the log names the settings file and every value taken from it, or
// says there was none.
TEST_P(ServiceSettingsTable, FirstLineSaysWhereTheSettingsCameFrom)
{
    PseudoTerminal receiver;
    TempFolder folder;
    TempFolder config;
    const std::string settings = config.PathOf("mmhook.conf");
    if (GetParam().settings)
        config.Write("mmhook.conf", *GetParam().settings);
    std::vector<std::string> arguments {"--no-window", "--port",     receiver.Path(), "--dir",
                                        folder.Path(), "--settings", settings};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    ChildProcess::Request request = Mmhook(arguments);
    request.environment = {"XDG_STATE_HOME=" + config.PathOf("state")};
    ChildProcess service(request);
    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder));
    service.Signal(SIGTERM);
    const ChildProcess::Ending ending = service.Finish(kTestGuard);

    EXPECT_EQ(ending.exitCode, 0) << ending.errors;
    ExpectOnlyEventLines(ending.errors, receiver.Path());
    std::string said = GetParam().said;
    said.replace(said.find("FILE"), 4, settings);
    const std::string first = Lines(ending.errors).front();
    EXPECT_TRUE(first.ends_with(" " + receiver.Path() + ": " + said)) << ending.errors;
    EXPECT_TRUE(HasLineWith(ending.errors, ": opened")) << ending.errors;
    EXPECT_EQ(config.Read("mmhook.conf"), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ServiceSettingsTable,
    ::testing::Values(
        SettingsLogCase {"NoFile", std::nullopt, {}, "no settings file FILE: the command line and the defaults only"},
        SettingsLogCase {"ValuesTaken",
                         "# the boat\nreconnect=true\nstale = 30\nany-talker=no\n",
                         {},
                         "settings read from FILE: reconnect=true, any-talker=false, stale=30"},
        SettingsLogCase {"CommandLineWins",
                         "stale=30\nreconnect=true\nport=/dev/ttyUSB7\n",
                         {"--stale", "5"},
                         "settings read from FILE: reconnect=true"},
        SettingsLogCase {
            "NothingTaken", "port=/dev/ttyUSB7\n", {}, "settings read from FILE: none of its values is used"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnavailableCase {
    const char* name;
    std::string (*source)(const TempFolder& folder, const RefusingPort& refusing);
    std::vector<std::string> extra; // beyond --no-window, --port and --dir
    const char* error; // the number in the log line before the end
    const char* why; // the last line's text after the port
};

// The log's last line, which a run that gives up ends with.
std::string LastLine(const std::string& errors)
{
    const std::vector<std::string> lines = Lines(errors);
    return lines.empty() ? std::string() : lines.back();
}

class UnavailablePortTable : public ::testing::TestWithParam<UnavailableCase> { };

// When nothing waits for the port (no --reconnect, or a failure that waiting
// does not mend) the run ends at once with the error in the log and its own
// status, leaving no file behind; its last line says why it gave up.
TEST_P(UnavailablePortTable, EndsWithItsOwnStatusAndTheErrorLogged)
{
    TempFolder folder;
    const RefusingPort refusing;
    const std::string source = GetParam().source(folder, refusing);
    std::vector<std::string> arguments {"--no-window", "--port", source, "--dir", folder.Path()};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    ChildProcess service(Mmhook(arguments));
    const ChildProcess::Ending ending = service.Finish(kTestGuard);
    EXPECT_FALSE(ending.hung);
    EXPECT_EQ(ending.exitCode, kPortUnavailable) << ending.errors;
    EXPECT_TRUE(HasLineWith(ending.errors, std::string("error ") + GetParam().error + " " + source + ": "))
        << ending.errors;
    EXPECT_TRUE(LastLine(ending.errors).ends_with(" " + source + ": " + GetParam().why)) << ending.errors;
    EXPECT_TRUE(ending.output.empty()) << ending.output;
    EXPECT_TRUE(folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, UnavailablePortTable,
    ::testing::Values(
        UnavailableCase {
            "MissingDevice",
            [](const TempFolder& folder, const RefusingPort&) { return folder.PathOf("no-receiver-here"); },
            {},
            "8002",
            "giving up, exit status 3: error 8002 left the port closed, "
            "and nothing waits for it (--reconnect would)"},
        UnavailableCase {"RefusedConnection",
                         [](const TempFolder&, const RefusingPort& refusing) { return refusing.Source(); },
                         {},
                         "8030",
                         "giving up, exit status 3: error 8030 left the port closed, "
                         "and nothing waits for it (--reconnect would)"},
        // A device that is no serial port stays so however long one waits.
        UnavailableCase {"NotASerialPortWithReconnect",
                         [](const TempFolder&, const RefusingPort&) { return std::string("/dev/null"); },
                         {"--reconnect"},
                         "8015",
                         "giving up, exit status 3: error 8015 left the port closed, and waiting does not mend it"}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver lost while running, without --reconnect, ends the run as one
// that never opened does: nothing would ever open the port again.
TEST(ServiceModeTest, LostReceiverWithoutReconnectEndsTheRun)
{
    PseudoTerminal receiver;
    TempFolder folder;
    ChildProcess service(Mmhook({"--no-window", "--port", receiver.Path(), "--dir", folder.Path()}));
    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder));

    receiver.CloseMaster();
    receiver.CloseSlave();
    const ChildProcess::Ending ending = service.Finish(kTestGuard);
    EXPECT_EQ(ending.exitCode, kPortUnavailable) << ending.errors;
    EXPECT_TRUE(HasLineWith(ending.errors, "error 8020 " + receiver.Path())) << ending.errors;
    EXPECT_TRUE(LastLine(ending.errors)
                    .ends_with(" " + receiver.Path()
                               + ": giving up, exit status 3: error 8020 left the port closed, "
                                 "and nothing waits for it (--reconnect would)"))
        << ending.errors;
    EXPECT_TRUE(folder.Names().empty());
}

// A log nobody reads any more (standard error a pipe whose reader went away,
// as with "mmhook ... 2>&1 | head") never stops the program: it hands off,
// lets a stale position go, and still removes the files at the end.
TEST(ServiceModeTest, ClosedStandardErrorNeitherStopsItNorKeepsAPosition)
{
    PseudoTerminal receiver;
    TempFolder folder;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]); // the reader is gone before the first line
    ChildProcess::Request request
        = Mmhook({"--no-window", "--port", receiver.Path(), "--dir", folder.Path(), "--stale", "1"});
    request.stderrFd = pipeEnds[1];
    ChildProcess service(request);
    ::close(pipeEnds[1]);
    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder));
    ASSERT_TRUE(WaitUntil([&] { return folder.Names().empty(); }, kTestGuard)) << "the stale position stayed";
    ASSERT_TRUE(service.Running());
    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder));
    service.Signal(SIGTERM);
    const ChildProcess::Ending ending = service.Finish(kTestGuard);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_TRUE(folder.Names().empty());
}

// Without a window, the log says why nothing is handed off, as the window
// would show it, with the option that mends it.
struct SilentReasonCase {
    const char* name;
    std::string line; // what the receiver sends, again and again
    std::string told;
};

class SilentReasonTable : public ::testing::TestWithParam<SilentReasonCase> { };

TEST_P(SilentReasonTable, LogSaysWhyNothingIsHandedOff)
{
    PseudoTerminal receiver;
    TempFolder folder;
    ChildProcess::Request request
        = Mmhook({"--no-window", "--port", receiver.Path(), "--dir", folder.Path(), "--stale", "0"});
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = folder.PathOf("log");
    ChildProcess service(request);
    std::uint64_t polls = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (polls++ % 20 == 0)
                receiver.TryWrite(GetParam().line + "\r\n");
            return HasLineWith(folder.Read("log").value_or(""), GetParam().told);
        },
        kTestGuard))
        << folder.Read("log").value_or("");
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Finish(kTestGuard).exitCode, 0);
    EXPECT_FALSE(folder.Exists("mmfile.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, SilentReasonTable,
    ::testing::Values(
        SilentReasonCase {"OtherTalker", "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74",
                          "this receiver sends $GNRMC (--any-talker hands those off)"},
        SilentReasonCase {"WrongSpeed", "\x93\x11\xf0garbage\x85", "receiving bytes that are not NMEA: wrong speed?"},
        SilentReasonCase {"NoRmc", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
                          "receiving NMEA, but no $GPRMC yet"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SharedFolderCase {
    const char* name;
    mode_t mode; // the hand-off folder's
    bool asNobody; // both services run as nobody, and the folder is nobody's
};

class SharedFolderTable : public ::testing::TestWithParam<SharedFolderCase> { };

// One mmhook per hand-off folder: a second service on it is refused with
// the folder's status, waits for nothing even with --reconnect, and leaves
// the first one's files standing. A drop box, where its user may write but
// not list, is no exception, though that user cannot lock the folder itself.
TEST_P(SharedFolderTable, SecondServiceOnTheSameFolderIsRefused)
{
    const SharedFolderCase& c = GetParam();
    if (c.asNobody && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the services as nobody";
    PseudoTerminal receiver;
    PseudoTerminal otherReceiver;
    TempFolder folder;
    const auto service = [&](std::vector<std::string> arguments) {
        ChildProcess::Request request = Mmhook(std::move(arguments));
        if (c.asNobody) {
            request.argv.front() = ProgramUnderTest::PathForNobody();
            request.user = kNobody;
        }
        return request;
    };
    if (c.asNobody) {
        for (const std::string& path : {receiver.Path(), otherReceiver.Path(), folder.Path()})
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.mode), 0);
    ChildProcess first(service({"--no-window", "--port", receiver.Path(), "--dir", folder.Path()}));
    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder));

    ChildProcess second(
        service({"--no-window", "--port", otherReceiver.Path(), "--dir", folder.Path(), "--reconnect"}));
    const ChildProcess::Ending refused = second.Finish(kTestGuard);
    EXPECT_EQ(refused.exitCode, kUsageError) << refused.errors;
    EXPECT_TRUE(HasLineWith(refused.errors, "error 8041 " + otherReceiver.Path())) << refused.errors;
    EXPECT_TRUE(LastLine(refused.errors)
                    .ends_with(" " + otherReceiver.Path()
                               + ": giving up, exit status 2: the hand-off folder cannot be used (error 8041)"))
        << refused.errors;
    // It names the holder as the holder's own run would: its process, and,
    // where it could leave them (the lock file is its user's), what it reads
    // and since when.
    const std::string holder = "(process " + std::to_string(first.Pid());
    EXPECT_TRUE(HasLineWith(refused.errors, c.asNobody ? holder : holder + ", reading " + receiver.Path() + " since "))
        << refused.errors;
    EXPECT_NE(NumberedSentences::RmcNumber(folder.Read("mmfile.dat").value_or("")), -1);
    EXPECT_EQ(folder.Read("mmfile.flg"), std::optional<std::string>("x\r\n"));

    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Finish(kTestGuard).exitCode, 0);
    EXPECT_TRUE(folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedFolderTable,
                         ::testing::Values(SharedFolderCase {"Ordinary", 0700, false},
                                           SharedFolderCase {"DropBox", 0300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With --reconnect a missing receiver is waited for, not given up on; a
// signal still ends the wait with status 0.
TEST(ServiceModeTest, MissingPortWithReconnectWaitsUntilSignalled)
{
    TempFolder folder;
    TempFolder logFolder;
    const std::string port = folder.PathOf("receiver-to-come");
    ChildProcess::Request request = Mmhook({"--no-window", "--port", port, "--dir", folder.Path(), "--reconnect"});
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = logFolder.PathOf("log");
    ChildProcess service(request);

    ASSERT_TRUE(
        WaitUntil([&] { return HasLineWith(logFolder.Read("log").value_or(""), port + ": waiting for it to appear"); },
                  kTestGuard))
        << logFolder.Read("log").value_or("");
    EXPECT_TRUE(service.Running());
    service.Signal(SIGTERM);
    ASSERT_TRUE(service.WaitForEnd(kTestGuard));
    EXPECT_EQ(service.ExitCode(), std::optional<int>(0));
    const std::string log = logFolder.Read("log").value_or("");
    ExpectOnlyEventLines(log, port);
    EXPECT_TRUE(HasLineWith(log, "error 8002 " + port)) << log;
}

struct BadStartCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* mentions;
};

class ServiceBadStartTable : public ::testing::TestWithParam<BadStartCase> { };

// A bad option or folder is told on standard error before anything opens.
TEST_P(ServiceBadStartTable, ExitsTwoNamingTheProblem)
{
    std::vector<std::string> arguments {"--no-window"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ChildProcess service(Mmhook(arguments));
    const ChildProcess::Ending ending = service.Finish(kTestGuard);
    EXPECT_EQ(ending.exitCode, kUsageError) << ending.errors;
    EXPECT_EQ(ending.errors.rfind("mmhook: ", 0), 0u) << ending.errors;
    EXPECT_NE(Lines(ending.errors).front().find(GetParam().mentions), std::string::npos) << ending.errors;
    EXPECT_TRUE(ending.output.empty()) << ending.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceBadStartTable,
                         ::testing::Values(BadStartCase {"UnknownOption", {"--bogus"}, "bogus"},
                                           BadStartCase {"StaleInWords", {"--stale", "soon"}, "'soon'"},
                                           BadStartCase {
                                               "MissingFolder", {"--dir", "/nonexistent/map"}, "/nonexistent/map"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The unit, checked by systemd's own tool where the machine has it; its
// ExecStart points at the program just built, since an installed one need
// not exist here.
TEST(ServiceModeTest, SystemdUnitVerifies)
{
    const std::string analyze = ChildProcess::FindExecutable("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    const char* unitPath = std::getenv("MMHOOK_SERVICE_UNIT");
    ASSERT_TRUE(unitPath && *unitPath) << "MMHOOK_SERVICE_UNIT is not set";
    std::ifstream in(unitPath);
    ASSERT_TRUE(in) << unitPath;
    std::ostringstream unit;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ExecStart=", 0) == 0)
            line = "ExecStart=" + Binary() + line.substr(line.find(" --no-window"));
        unit << line << '\n';
    }
    EXPECT_NE(unit.str().find("ExecStart=" + Binary() + " --no-window $MMHOOK_OPTIONS"), std::string::npos);
    TempFolder folder;
    folder.Write("mmhook.service", unit.str());

    // The manual page it names is installed with the program, not here; and
    // a user manager need not run here, so it is checked as the system's
    // manager reads units, which takes the same settings.
    ChildProcess::Request request
        = ChildProcess::Request::Of({analyze, "verify", "--man=no", folder.PathOf("mmhook.service")});
    request.environment = {"SYSTEMD_LOG_LEVEL=notice"};
    ChildProcess verify(request);
    const ChildProcess::Ending ending = verify.Finish(kTestGuard);
    EXPECT_EQ(ending.exitCode, 0) << ending.output << ending.errors;
    EXPECT_TRUE(ending.errors.find("mmhook.service") == std::string::npos) << ending.errors;
}

} // namespace
