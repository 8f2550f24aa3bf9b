// `cmake --install` into a temporary prefix gives a tree a desktop can use.
#include "app/StartupOptions.h"
#include "tools/kit/TempFolder.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <regex>

namespace {

#include "../ui/icons/mmhook-16.xpm"
#include "../ui/icons/mmhook-32.xpm"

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

TEST_F(InstallTreeTest, IconsMatchTheWindowIconAtBothSizes)
{
    const std::pair<int, const char* const*> icons[] = {{16, mmhook_16_xpm}, {32, mmhook_32_xpm}};
    for (const auto& [size, xpm] : icons) {
        const std::string path
            = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/mmhook.png";
        const QImage installed(QString::fromStdString(prefix->PathOf(path)));
        ASSERT_FALSE(installed.isNull()) << path;
        EXPECT_EQ(installed.size(), QSize(size, size));
        EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), QImage(xpm).convertToFormat(QImage::Format_ARGB32))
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

} // namespace
