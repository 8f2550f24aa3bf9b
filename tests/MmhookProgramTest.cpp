// The installed program as a user runs it: its command line, and its end on
// a signal while sentences flow.
#include "Version.h"
#include "comm/PortCatalog.h"
#include "tests/support/ProgramUnderTest.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QProcess>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::IsEmpty;

constexpr int kGuardMs = 20000;

QString Binary()
{
    return QString::fromStdString(ProgramUnderTest::Path());
}

struct Outcome {
    int status;
    QString out;
    QString err;
};

Outcome RunMmhook(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Binary(), arguments);
    process.waitForFinished(kGuardMs);
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QString::fromLatin1(name));
    return noDisplay;
}

TEST(MmhookProgramTest, HelpAndVersionGoToStandardOutput)
{
    const Outcome help = RunMmhook({QStringLiteral("--help")}, WithoutDisplay());
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: mmhook")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("mmhook(1)")));
    EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
    const Outcome version = RunMmhook({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.toStdString(), "mmhook " + std::string(kMmhookVersion) + "\n");
}

// Without a display, so a window opened by mistake would show as status 1.
TEST(MmhookProgramTest, BadOptionExitsWithStatusTwoBeforeAnyWindow)
{
    const std::pair<QStringList, QString> cases[] = {
        {{QStringLiteral("--bogus")}, QStringLiteral("bogus")},
        {{QStringLiteral("--baud"), QStringLiteral("fast")}, QStringLiteral("'fast'")},
        {{QStringLiteral("--port"), QStringLiteral("tcp://")}, QStringLiteral("a port number is needed")},
        {{QStringLiteral("--port=udp://:70000")}, QStringLiteral("'70000'")},
        {{QStringLiteral("--port"), QStringLiteral("nmea://localhost")}, QStringLiteral("unknown scheme")},
        {{QStringLiteral("--port"), QStringLiteral("ttyUSB0")}, QStringLiteral("write /dev/ttyUSB0")},
        // A value is checked whatever else the command line asks for.
        {{QStringLiteral("--list-ports"), QStringLiteral("--baud"), QStringLiteral("0")}, QStringLiteral("'0'")},
        {{QStringLiteral("--help"), QStringLiteral("--stale"), QStringLiteral("soon")}, QStringLiteral("'soon'")},
        {{QStringLiteral("--version"), QStringLiteral("--port=tcp://")}, QStringLiteral("a port number is needed")},
    };
    for (const auto& [arguments, reason] : cases) {
        const Outcome outcome = RunMmhook(arguments, WithoutDisplay());
        EXPECT_EQ(outcome.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("mmhook: "))) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.section(QLatin1Char('\n'), 0, 0).contains(reason)) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.count(QLatin1Char('\n')), 2) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.endsWith(QStringLiteral("\nTry 'mmhook --help'.\n"))) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    }
}

// An unusable hand-off folder ends the program before any window with
// status 2, one line naming the folder and what to change, and the pointer
// to the help, as any bad option or value. The read-only
// folder is tried as the user nobody, whom its permissions bind.
TEST(MmhookProgramTest, UnusableFolderExitsWithStatusTwoBeforeAnyWindow)
{
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const bool asNobody = ::geteuid() == 0;
    struct Case {
        QStringList arguments;
        std::string reason;
        bool dropToNobody;
    };
    const Case cases[] = {
        {{QStringLiteral("--dir"), QStringLiteral("/nonexistent")},
         "'/nonexistent' does not exist: create it, or choose another folder with --dir",
         false},
        {{QStringLiteral("--dir=/etc/hostname")}, "'/etc/hostname' is not a folder", false},
        {{QStringLiteral("--dir"), QString::fromStdString(folder.Path())},
         "'" + folder.Path() + "' does not let this user create files",
         true},
    };
    for (const Case& c : cases) {
        if (c.dropToNobody && !asNobody)
            continue;
        QProcess process;
        process.setProcessEnvironment(WithoutDisplay());
        if (c.dropToNobody) {
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        }
        process.start(c.dropToNobody ? QString::fromStdString(ProgramUnderTest::PathForNobody()) : Binary(),
                      c.arguments);
        ASSERT_TRUE(process.waitForFinished(kGuardMs));
        const std::string errors = process.readAllStandardError().toStdString();
        EXPECT_EQ(process.exitCode(), 2) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(errors.rfind("mmhook: " + c.reason, 0), 0u) << errors;
        EXPECT_EQ(errors.find("mmhook: mmhook"), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
        EXPECT_TRUE(errors.ends_with("\nTry 'mmhook --help'.\n")) << errors;
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
    EXPECT_THAT(folder.Names(), IsEmpty()) << "the check left something behind";
}

// The same enumeration as the program's, so the test holds on a machine with
// serial ports as on one without; PortCatalogTest checks the line for none.
TEST(MmhookProgramTest, ListPortsNeedsNoDisplayAndOpensNoWindow)
{
    const Outcome outcome = RunMmhook({QStringLiteral("--list-ports")}, WithoutDisplay());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out.toStdString(), PortCatalog::Listing(PortCatalog::Available()));
    EXPECT_TRUE(outcome.err.isEmpty()) << outcome.err.toStdString();
}

struct DisplayCase {
    const char* name;
    const char* variable; // set to `value` on top of an environment without a display; none if empty
    const char* value;
};

class NoDisplayTable : public ::testing::TestWithParam<DisplayCase> { };

// A display that is named but does not answer is no display either: the same
// plain message and status, never the platform plugin's abort. The way out it
// offers is the run without a window, never an offscreen platform, which
// would only make a window nobody can see.
TEST_P(NoDisplayTable, GivesOnePlainMessage)
{
    QProcessEnvironment environment = WithoutDisplay();
    if (*GetParam().variable)
        environment.insert(QString::fromLatin1(GetParam().variable), QString::fromLatin1(GetParam().value));
    const Outcome outcome = RunMmhook({}, environment);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("mmhook: no graphical display found")))
        << outcome.err.toStdString();
    EXPECT_EQ(outcome.err.count(QLatin1Char('\n')), 2) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("--no-window"))) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("desktop session"))) << outcome.err.toStdString();
    EXPECT_FALSE(outcome.err.contains(QStringLiteral("QT_QPA_PLATFORM"))) << outcome.err.toStdString();
}

// Display 99 has no server here (nor would on a test machine); neither has a
// Wayland socket of that name.
INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplayTable,
    ::testing::Values(DisplayCase {"NoneSet", "", ""}, DisplayCase {"LocalDisplayWithoutServer", "DISPLAY", ":99"},
                      DisplayCase {"LocalDisplayWithScreen", "DISPLAY", "unix:99.0"},
                      DisplayCase {"TcpDisplayWithoutServer", "DISPLAY", "127.0.0.1:99"},
                      DisplayCase {"WaylandWithoutServer", "WAYLAND_DISPLAY", "mmhook-no-such-wayland"}),
    [](const auto& info) { return std::string(info.param.name); });

QProcessEnvironment Offscreen()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// True once process `pid` has an inotify watch on `folder`: it is waiting for
// something to appear there. /proc/PID/fdinfo lists each watch's inode in hex.
bool WatchesFolder(qint64 pid, const std::string& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    std::ostringstream inode;
    inode << " ino:" << std::hex << info.st_ino << ' ';
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ignored)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("inotify wd:") && line.find(inode.str()) != std::string::npos)
                return true;
        }
    }
    return false;
}

// --reconnect reaches the window: "Go" on a receiver not yet plugged in waits
// for it, and hand-offs start by themselves once its link appears.
TEST(MmhookProgramTest, ReconnectWaitsForAMissingReceiver)
{
    TempFolder devices;
    TempFolder folder;
    const std::string link = devices.PathOf("gps");
    QProcess process;
    process.setProcessEnvironment(Offscreen());
    process.start(Binary(),
                  {QStringLiteral("--port"), QString::fromStdString(link), QStringLiteral("--dir"),
                   QString::fromStdString(folder.Path()), QStringLiteral("--go"), QStringLiteral("--reconnect")});
    ASSERT_TRUE(process.waitForStarted(kGuardMs));
    // Plugging in before the program has pressed "Go" would prove nothing. Its
    // watch on the folder says it waits; should it wait some other way, the
    // deadline passes and the test goes on all the same.
    static_cast<void>(QTest::qWaitFor([&] { return WatchesFolder(process.processId(), devices.Path()); }, kGuardMs));

    PseudoTerminal terminal;
    std::filesystem::create_symlink(terminal.Path(), link);
    std::atomic<bool> flowing {true};
    std::thread receiver([&] {
        while (flowing) {
            terminal.TryWrite("$GPRMC,123519,A,4807.038,N*57\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool handedOff = QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const bool finished = process.waitForFinished(kGuardMs);
    flowing = false;
    receiver.join();

    EXPECT_TRUE(handedOff) << process.readAllStandardError().toStdString();
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_THAT(folder.Names(), IsEmpty());
}

// A device link whose name is not UTF-8 (bytes 0xff 0xfe) is opened by its
// exact bytes, as given on the command line.
TEST(MmhookProgramTest, PortPathThatIsNotTextIsOpenedByItsBytes)
{
    PseudoTerminal terminal;
    TempFolder folder;
    const std::string link = folder.PathOf("gps-\xff\xfe");
    ASSERT_EQ(::symlink(terminal.Path().c_str(), link.c_str()), 0);
    ChildProcess::Request request
        = ChildProcess::Request::Of({Binary().toStdString(), "--port", link, "--dir", folder.Path(), "--go"});
    request.environment = {"QT_QPA_PLATFORM=offscreen"};
    ChildProcess mmhook(request);
    bool handedOff = false;
    for (int i = 0; i < 400 && !handedOff && mmhook.Running(); ++i) {
        terminal.TryWrite("$GPRMC,123519,A,4807.038,N*57\r\n");
        handedOff = QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, 50);
    }
    mmhook.Signal(SIGTERM);
    const ChildProcess::Ending ending = mmhook.Finish(std::chrono::milliseconds(kGuardMs));
    EXPECT_TRUE(handedOff) << ending.errors;
}

// The path of the first library of this process's map whose file name
// starts with `name`: a real shared object that is not mmhook's.
std::string LoadedLibrary(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/" + name, path) != std::string::npos)
            return line.substr(path);
    }
    return {};
}

struct ModuleCase {
    const char* name;
    // What stands where the copied program looks for its window's module:
    // nothing, a link to nothing, a file that is no shared object, or
    // another library.
    std::function<void(const std::string& path)> place;
    QProcessEnvironment (*environment)();
    const char* start; // how the first line starts
    const char* reason; // later in the first line
    long lines;
};

constexpr char kNotInstalled[] = "mmhook: this mmhook has no window (";
constexpr char kNotInstalledAdvice[]
    = " is not installed): install the package mmhook for it, or run it with --no-window.";
constexpr char kUnusable[] = "mmhook: the window cannot be opened: ";

class WindowModuleTable : public ::testing::TestWithParam<ModuleCase> { };

// The program copied without a usable window module still answers, and
// says why it cannot show its window: in one line naming the package when
// none is installed (the window-less package), display or not; in two when
// the one there cannot be loaded. It never crashes.
TEST_P(WindowModuleTable, WithoutItTheProgramSaysSoAndExitsOne)
{
    const std::filesystem::path binary = Binary().toStdString();
    const std::filesystem::path module = qEnvironmentVariable("MMHOOK_WINDOW_MODULE").toStdString();
    ASSERT_TRUE(std::filesystem::exists(module)) << module;
    TempFolder tree;
    const std::filesystem::path copy = tree.PathOf("bin/mmhook");
    const std::filesystem::path modulePath
        = (copy.parent_path() / std::filesystem::relative(module, binary.parent_path())).lexically_normal();
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::create_directories(modulePath.parent_path());
    std::filesystem::copy_file(binary, copy);
    GetParam().place(modulePath);

    QProcess process;
    process.setProcessEnvironment(GetParam().environment());
    process.start(QString::fromStdString(copy),
                  {QStringLiteral("--settings"), QString::fromStdString(tree.PathOf("mmhook.conf"))});
    ASSERT_TRUE(process.waitForFinished(kGuardMs));
    const std::string errors = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const std::string firstLine = errors.substr(0, errors.find('\n'));
    EXPECT_TRUE(firstLine.starts_with(GetParam().start)) << errors;
    EXPECT_NE(firstLine.find(modulePath.string()), std::string::npos) << errors;
    EXPECT_NE(firstLine.find(GetParam().reason), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), GetParam().lines) << errors;
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Module, WindowModuleTable,
    ::testing::Values(
        ModuleCase {"NotInstalled", [](const std::string&) {}, Offscreen, kNotInstalled, kNotInstalledAdvice, 1},
        ModuleCase {"NotInstalledWithoutDisplay", [](const std::string&) {}, WithoutDisplay, kNotInstalled,
                    kNotInstalledAdvice, 1},
        ModuleCase {"LinkToNothing",
                    [](const std::string& path) { std::filesystem::create_symlink(path + ".gone", path); }, Offscreen,
                    kUnusable, "No such file", 2},
        ModuleCase {"NotASharedObject", [](const std::string& path) { std::ofstream(path) << std::string(4096, 'x'); },
                    Offscreen, kUnusable, "invalid ELF header", 2},
        ModuleCase {"AnotherLibrary",
                    [](const std::string& path) {
                        const std::string other = LoadedLibrary("libgcc_s.so");
                        ASSERT_FALSE(other.empty());
                        std::filesystem::copy_file(other, path);
                    },
                    Offscreen, kUnusable, "is not mmhook's window module", 2}),
    [](const auto& info) { return std::string(info.param.name); });

class SignalTable : public ::testing::TestWithParam<int> { };

// A signal while sentences flow ends the program as closing the window does.
TEST_P(SignalTable, EndsCleanlyAndRemovesTheFiles)
{
    PseudoTerminal terminal;
    TempFolder folder;
    QProcess process;
    process.setProcessEnvironment(Offscreen());
    process.start(Binary(),
                  {QStringLiteral("--port"), QString::fromStdString(terminal.Path()), QStringLiteral("--dir"),
                   QString::fromStdString(folder.Path()), QStringLiteral("--go")});
    ASSERT_TRUE(process.waitForStarted(kGuardMs));

    std::atomic<bool> flowing {true};
    std::thread receiver([&] {
        while (flowing)
            terminal.TryWrite("$GPGGA,1*00\r\n$GPRMC,123519,A,4807.038,N*57\r\n");
    });
    const bool handedOff = QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, kGuardMs);
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    const bool finished = process.waitForFinished(kGuardMs);
    flowing = false;
    receiver.join();

    ASSERT_TRUE(handedOff) << process.readAllStandardError().toStdString();
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_THAT(folder.Names(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTable, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
