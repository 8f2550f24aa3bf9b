// `cmake --install` into a temporary prefix gives a tree a desktop can use.
#include "Version.h"
#include "app/StartupOptions.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

// The window's icon pictures, built into the program as a resource. Resources
// are registered by a name outside any namespace.
static void RegisterWindowIcons()
{
    // Q_INIT_RESOURCE must run before any ":/icons/..." path can be opened, so the icon test calls
    // this first.
    Q_INIT_RESOURCE(icons);
}

namespace {

// Runs cmake with `arguments`; true if it ended with status 0. Its output is
// appended to `output`.
bool RunCmake(const QStringList& arguments, std::string& output)
{
    // Standard error is merged into standard output, so the one text appended to `output` shows
    // cmake's messages in the order they came.
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(qEnvironmentVariable("CMAKE_COMMAND", QStringLiteral("cmake")), arguments);
    // Waits up to 120000 ms, two minutes. If cmake is still running then, `finished` is false and
    // the call counts as a failure.
    const bool finished = cmake.waitForFinished(120000);
    output += cmake.readAll().toStdString();
    // All three must hold. A crash or a timeout fails even when the exit code happens to read 0.
    return finished && cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

// `cmake --install` of the test's build into `prefix`.
bool InstallInto(const std::string& prefix, std::string& output)
{
    // MMHOOK_BUILD_DIR names the build tree to install from. The prefix is passed as one argument,
    // so its space needs no quoting.
    return RunCmake({QStringLiteral("--install"), qEnvironmentVariable("MMHOOK_BUILD_DIR"), QStringLiteral("--prefix"),
                     QString::fromStdString(prefix)},
                    output);
}

// A space in the prefix: every path of the install and the uninstall must keep it.
constexpr char kPrefixName[] = "install prefix";

// The install runs once for the whole suite, and every test reads the same tree through the static
// members. `folder`, `prefix`, `installed` and `output` are filled in SetUpTestSuite before any
// test runs.
class InstallTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held through a pointer because the member is static. It is created here and deleted in
        // TearDownTestSuite.
        folder = new TempFolder;
        std::filesystem::create_directory(folder->PathOf(kPrefixName));
        // The trailing slash lets callers append relative paths directly. For example,
        // "bin/mmhook" becomes "<folder>/install prefix/bin/mmhook".
        prefix = folder->PathOf(kPrefixName) + "/";
        // A failed install is only recorded here. Each test then reports it through SetUp instead
        // of the suite stopping.
        installed = InstallInto(folder->PathOf(kPrefixName), output);
    }

    static void TearDownTestSuite() { delete folder; }

    // A failed install stops every test at once and prints cmake's output, rather than letting
    // each check fail on a missing file.
    void SetUp() override { ASSERT_TRUE(installed) << output; }

    // Whether `path`, relative to the prefix, exists.
    static bool Exists(const std::string& path) { return std::filesystem::exists(prefix + path); }

    // The content of `path`, relative to the prefix, or "".
    static std::string Read(const std::string& path)
    {
        // If the file is missing, the stream does not open and nothing is copied, so the empty
        // string is returned.
        std::ifstream in(prefix + path);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static TempFolder* folder;
    static std::string prefix;
    static bool installed;
    static std::string output;
};

TempFolder* InstallTreeTest::folder = nullptr;
std::string InstallTreeTest::prefix;
bool InstallTreeTest::installed = false;
std::string InstallTreeTest::output;

TEST_F(InstallTreeTest, InstallsProgramsManPagesAndSampleLog)
{
    for (const char* path : {"bin/mmhook", "bin/nmea-replay", "share/man/man1/mmhook.1", "share/man/man1/nmea-replay.1",
                             "share/mmhook/sample-drive.nmea", "share/applications/mmhook.desktop",
                             "share/metainfo/io.github.mmhook.mmhook.metainfo.xml", "share/doc/mmhook/copyright",
                             "share/doc/mmhook/changelog"})
        EXPECT_TRUE(Exists(path)) << path;
}

// The installed program finds its window's module through the install's own
// layout, under a prefix with a space: with an offscreen window it hands off
// what a receiver sends, and a signal ends it cleanly.
TEST_F(InstallTreeTest, InstalledProgramOpensItsWindowAndHandsOff)
{
    // The module path from MMHOOK_WINDOW_MODULE_DIR is taken as relative to the prefix, because
    // Exists prepends `prefix`.
    const std::string module = qEnvironmentVariable("MMHOOK_WINDOW_MODULE_DIR").toStdString() + "/mmhook-window.so";
    ASSERT_TRUE(Exists(module)) << module;
    PseudoTerminal receiver;
    TempFolder handoff;
    // The settings file and the output folder both live in the test's temporary folder, and the
    // port is the pseudo-terminal's path.
    ChildProcess::Request request
        = ChildProcess::Request::Of({prefix + "bin/mmhook", "--port", receiver.Path(), "--dir", handoff.Path(), "--go",
                                     "--settings", handoff.PathOf("mmhook.conf")});
    // The offscreen Qt platform lets the window open with no display present.
    request.environment = {"QT_QPA_PLATFORM=offscreen"};
    ChildProcess mmhook(request);
    bool handedOff = false;
    // At most 400 rounds of about 50 ms each, near 20 s in all. The loop ends early once the file
    // appears or the program has exited. The line is written again on each round, so a port opened
    // late still receives data.
    for (int i = 0; i < 400 && !handedOff && mmhook.Running(); ++i) {
        receiver.TryWrite("$GPRMC,123519,A,4807.038,N*57\r\n");
        handedOff = QTest::qWaitFor([&] { return handoff.Exists("mmfile.dat"); }, 50);
    }
    // SIGTERM asks the program to stop. Finish then waits up to 20 s and collects its exit code
    // and error output.
    mmhook.Signal(SIGTERM);
    const ChildProcess::Ending ending = mmhook.Finish(std::chrono::seconds(20));
    EXPECT_TRUE(handedOff) << ending.errors;
    EXPECT_EQ(ending.exitCode, 0) << ending.errors;
    // The file that showed the handoff must no longer be there once the program has ended.
    EXPECT_FALSE(handoff.Exists("mmfile.dat"));
}

// Outside /usr and /usr/local the user unit goes where systemd looks in a
// user's own tree (~/.local/share/systemd/user), naming the program there.
TEST_F(InstallTreeTest, ServiceUnitRunsTheInstalledProgramWithoutAWindow)
{
    // The path is relative to the prefix, share/systemd/user, because this prefix lies outside
    // /usr and /usr/local.
    ASSERT_TRUE(Exists("share/systemd/user/mmhook.service"));
    const std::string unit = Read("share/systemd/user/mmhook.service");
    // ExecStart must quote the full program path, since the prefix contains a space. It must also
    // pass --no-window followed by the $MMHOOK_OPTIONS variable.
    EXPECT_NE(unit.find("\nExecStart=\"" + prefix + "bin/mmhook\" --no-window $MMHOOK_OPTIONS\n"), std::string::npos)
        << unit;
    // An '@' would be a CMake configure placeholder of the form @NAME@ that was left unreplaced.
    EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
}

TEST_F(InstallTreeTest, IconsMatchTheWindowIconAtBothSizes)
{
    // Registering the resources before reading ":/" paths is required, or the QImage below would
    // be null.
    RegisterWindowIcons();
    for (const int size : {16, 32}) {
        // %1 takes the size, giving ":/icons/mmhook-16.png" and then ":/icons/mmhook-32.png".
        const QImage windowIcon(QStringLiteral(":/icons/mmhook-%1.png").arg(size));
        ASSERT_FALSE(windowIcon.isNull()) << size;
        const std::string path
            = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/mmhook.png";
        const QImage installed(QString::fromStdString(prefix + path));
        ASSERT_FALSE(installed.isNull()) << path;
        EXPECT_EQ(installed.size(), QSize(size, size));
        // Both images are converted to ARGB32 first, so two files with equal pixels but different
        // stored formats still compare equal.
        EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), windowIcon.convertToFormat(QImage::Format_ARGB32))
            << path;
    }
}

TEST_F(InstallTreeTest, DesktopEntryIsValidAndLaunchesTheProgram)
{
    const std::string entry = Read("share/applications/mmhook.desktop");
    // The Exec line must begin with the bare program name rather than a prefix path.
    EXPECT_NE(entry.find("\nExec=mmhook"), std::string::npos);
    // The icon is named by theme name, which matches the mmhook.png files installed under
    // share/icons/hicolor.
    EXPECT_NE(entry.find("\nIcon=mmhook\n"), std::string::npos);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The string checks above still run when the validator is absent. Only the external validation
    // is skipped.
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess validate;
    validate.start(validator, {QString::fromStdString(prefix + "share/applications/mmhook.desktop")});
    // The validator gets 30 s. Its output is shown only if it exits with a nonzero code.
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

TEST_F(InstallTreeTest, ManPageDescribesEveryOptionOfTheHelp)
{
    const std::string page = Read("share/man/man1/mmhook.1");
    ASSERT_FALSE(page.empty());
    const std::string usage = StartupOptions::Usage();
    // Matches long options in the usage text, such as "--no-window".
    const std::regex option("--[a-z-]+");
    int seen = 0;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        std::string inRoff;
        for (const char c : it->str())
            inRoff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(inRoff), std::string::npos) << it->str() << " is missing from mmhook.1";
        ++seen;
    }
    // Requiring at least 7 matches means a usage text the regex fails to match cannot pass with an
    // empty loop.
    EXPECT_GE(seen, 7);
}

std::string SourceFile(const std::string& path)
{
    // The file is read from the source tree named by MMHOOK_SOURCE_DIR. A missing file gives "",
    // as in Read.
    std::ifstream in(qEnvironmentVariable("MMHOOK_SOURCE_DIR").toStdString() + "/" + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The numbers the serial component raises, read from its header, so a new
// one cannot go undocumented.
std::set<std::string> ErrorNumbers()
{
    const std::string header = SourceFile("comm/CommError.h");
    // Captures four-digit numbers from 8000 to 8999 that follow "= ". For example, "X = 8004,"
    // yields "8004". The set drops repeats.
    const std::regex number("= (8[0-9]{3})\\b");
    std::set<std::string> numbers;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), number); it != std::sregex_iterator(); ++it)
        numbers.insert((*it)[1]);
    return numbers;
}

TEST_F(InstallTreeTest, ManPageAndReadmeExplainEveryErrorNumber)
{
    const std::set<std::string> numbers = ErrorNumbers();
    // An empty set would let the loop below pass with nothing checked, so it fails here instead.
    ASSERT_FALSE(numbers.empty()) << "no error number found in comm/CommError.h";
    const std::string page = Read("share/man/man1/mmhook.1");
    const std::string readme = SourceFile("README.md");
    for (const std::string& number : numbers) {
        // The man page must have each number on its own ".B 8004" line. The README must have it as
        // a "| 8004 |" table cell.
        EXPECT_NE(page.find("\n.B " + number + "\n"), std::string::npos) << number << " is missing from mmhook.1";
        EXPECT_NE(readme.find("| " + number + " |"), std::string::npos) << number << " is missing from README.md";
    }
}

TEST_F(InstallTreeTest, ManPageCarriesTheProgramVersion)
{
    const std::string page = Read("share/man/man1/mmhook.1");
    // The version from Version.h must appear inside quotes after the program name.
    EXPECT_NE(page.find("\"mmhook " + std::string(kMmhookVersion) + "\""), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

TEST_F(InstallTreeTest, MenuIconComesAtEveryHicolorSizeAndScalable)
{
    // These sizes are checked alongside the 16 and 32 pixel icons tested above. Each must be
    // square at its size and carry an alpha channel.
    for (const int size : {22, 24, 48, 64, 128, 256}) {
        const std::string path
            = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/mmhook.png";
        const QImage icon(QString::fromStdString(prefix + path));
        ASSERT_FALSE(icon.isNull()) << path;
        EXPECT_EQ(icon.size(), QSize(size, size)) << path;
        EXPECT_TRUE(icon.hasAlphaChannel()) << path;
    }
    EXPECT_NE(Read("share/icons/hicolor/scalable/apps/mmhook.svg").find("<svg"), std::string::npos);
}

TEST_F(InstallTreeTest, AppStreamMetadataIsValid)
{
    const std::string path = "share/metainfo/io.github.mmhook.mmhook.metainfo.xml";
    // The launchable entry ties the metadata to the installed mmhook.desktop.
    EXPECT_NE(Read(path).find("<launchable type=\"desktop-id\">mmhook.desktop</launchable>"), std::string::npos);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator,
                   {QStringLiteral("validate"), QStringLiteral("--no-net"), QString::fromStdString(prefix + path)});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

// Every entry under `root`, relative to it, sorted.
std::set<std::string> TreeOf(const std::string& root)
{
    // Folders are listed too, for example "share" as well as "share/keep.txt". An uninstall that
    // leaves a folder behind therefore changes the set.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(std::filesystem::relative(entry.path(), root).string());
    return entries;
}

// This test is not part of the fixture. It installs into its own prefix, so uninstalling it does
// not touch the suite's tree.
TEST(UninstallTest, RemovesTheInstalledFilesAndOnlyTheFoldersTheInstallMade)
{
    // A prefix with a space that already holds folders and a file of its own:
    // they are not the install's, so they stay, even the empty folder.
    const TempFolder folder;
    const std::string prefix = folder.PathOf("my prefix");
    // share/applications is created in advance and left empty. The install puts a file in it, and
    // the folder must still exist after the uninstall.
    std::filesystem::create_directories(prefix + "/share/applications");
    std::filesystem::create_directories(prefix + "/bin");
    std::ofstream(prefix + "/bin/other-tool") << "#!/bin/sh\n";
    std::ofstream(prefix + "/share/keep.txt") << "mine\n";
    // The snapshot taken before the install is what the prefix must look like again after the
    // uninstall.
    const std::set<std::string> before = TreeOf(prefix);

    std::string output;
    ASSERT_TRUE(InstallInto(prefix, output)) << output;
    ASSERT_TRUE(std::filesystem::exists(prefix + "/bin/mmhook")) << output;
    ASSERT_TRUE(std::filesystem::exists(prefix + "/share/man/man1/mmhook.1")) << output;

    // The uninstall target is given no prefix. The test expects it to undo the install just made
    // into `prefix`.
    ASSERT_TRUE(RunCmake({QStringLiteral("--build"), qEnvironmentVariable("MMHOOK_BUILD_DIR"),
                          QStringLiteral("--target"), QStringLiteral("uninstall")},
                         output))
        << output;
    // Equal trees mean every installed file and every folder the install created are gone, while
    // the prefix's own entries remain.
    EXPECT_EQ(TreeOf(prefix), before) << output;
}

} // namespace
