// `cmake --install` into a temporary prefix gives a tree a desktop can use.
#include "Version.h"
#include "app/StartupOptions.h"
#include "tools/kit/TempFolder.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

// The window's icon pictures, built into the program as a resource. Resources
// are registered by a name outside any namespace.
static void RegisterWindowIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace {

class InstallTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix = new TempFolder;
        QProcess install;
        install.start(qEnvironmentVariable("CMAKE_COMMAND", QStringLiteral("cmake")),
                      {QStringLiteral("--install"), qEnvironmentVariable("MMHOOK_BUILD_DIR"),
                       QStringLiteral("--prefix"), QString::fromStdString(prefix->Path())});
        installed = install.waitForFinished(120000) && install.exitCode() == 0;
        output = install.readAll().toStdString();
    }

    static void TearDownTestSuite() { delete prefix; }

    void SetUp() override { ASSERT_TRUE(installed) << output; }

    static TempFolder* prefix;
    static bool installed;
    static std::string output;
};

TempFolder* InstallTreeTest::prefix = nullptr;
bool InstallTreeTest::installed = false;
std::string InstallTreeTest::output;

TEST_F(InstallTreeTest, InstallsProgramsManPagesAndSampleLog)
{
    for (const char* path : {"bin/mmhook", "bin/nmea-replay", "share/man/man1/mmhook.1", "share/man/man1/nmea-replay.1",
                             "share/mmhook/sample-drive.nmea", "share/applications/mmhook.desktop"})
        EXPECT_TRUE(prefix->Exists(path)) << path;
}

// Outside /usr and /usr/local the user unit goes where systemd looks in a
// user's own tree (~/.local/share/systemd/user), naming the program there.
TEST_F(InstallTreeTest, ServiceUnitRunsTheInstalledProgramWithoutAWindow)
{
    const std::optional<std::string> unit = prefix->Read("share/systemd/user/mmhook.service");
    ASSERT_TRUE(unit) << "share/systemd/user/mmhook.service";
    EXPECT_NE(unit->find("\nExecStart=" + prefix->PathOf("bin/mmhook") + " --no-window $MMHOOK_OPTIONS\n"),
              std::string::npos)
        << *unit;
    EXPECT_EQ(unit->find('@'), std::string::npos) << *unit;
}

TEST_F(InstallTreeTest, IconsMatchTheWindowIconAtBothSizes)
{
    RegisterWindowIcons();
    for (const int size : {16, 32}) {
        const QImage windowIcon(QStringLiteral(":/icons/mmhook-%1.png").arg(size));
        ASSERT_FALSE(windowIcon.isNull()) << size;
        const std::string path
            = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/mmhook.png";
        const QImage installed(QString::fromStdString(prefix->PathOf(path)));
        ASSERT_FALSE(installed.isNull()) << path;
        EXPECT_EQ(installed.size(), QSize(size, size));
        EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), windowIcon.convertToFormat(QImage::Format_ARGB32))
            << path;
    }
}

TEST_F(InstallTreeTest, DesktopEntryIsValidAndLaunchesTheProgram)
{
    const std::string entry = prefix->Read("share/applications/mmhook.desktop").value_or("");
    EXPECT_NE(entry.find("\nExec=mmhook"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=mmhook\n"), std::string::npos);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess validate;
    validate.start(validator, {QString::fromStdString(prefix->PathOf("share/applications/mmhook.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

TEST_F(InstallTreeTest, ManPageDescribesEveryOptionOfTheHelp)
{
    const std::string page = prefix->Read("share/man/man1/mmhook.1").value_or("");
    ASSERT_FALSE(page.empty());
    const std::string usage = StartupOptions::Usage();
    const std::regex option("--[a-z-]+");
    int seen = 0;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
        std::string inRoff;
        for (const char c : it->str())
            inRoff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(inRoff), std::string::npos) << it->str() << " is missing from mmhook.1";
        ++seen;
    }
    EXPECT_GE(seen, 7);
}

std::string SourceFile(const std::string& path)
{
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
    const std::regex number("= (8[0-9]{3})\\b");
    std::set<std::string> numbers;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), number); it != std::sregex_iterator(); ++it)
        numbers.insert((*it)[1]);
    return numbers;
}

TEST_F(InstallTreeTest, ManPageAndReadmeExplainEveryErrorNumber)
{
    const std::set<std::string> numbers = ErrorNumbers();
    ASSERT_FALSE(numbers.empty()) << "no error number found in comm/CommError.h";
    const std::string page = prefix->Read("share/man/man1/mmhook.1").value_or("");
    const std::string readme = SourceFile("README.md");
    for (const std::string& number : numbers) {
        EXPECT_NE(page.find("\n.B " + number + "\n"), std::string::npos) << number << " is missing from mmhook.1";
        EXPECT_NE(readme.find("| " + number + " |"), std::string::npos) << number << " is missing from README.md";
    }
}

TEST_F(InstallTreeTest, ManPageCarriesTheProgramVersion)
{
    const std::string page = prefix->Read("share/man/man1/mmhook.1").value_or("");
    EXPECT_NE(page.find("\"mmhook " + std::string(kMmhookVersion) + "\""), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

} // namespace
