#include "app/StartupOptions.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Action = StartupOptions::Action;

TEST(StartupOptionsTest, NoArgumentsGiveTheDesignSettings)
{
    const StartupOptions options = StartupOptions::Parse({});
    EXPECT_EQ(options.action, Action::Run);
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
    EXPECT_EQ(options.baud, 4800);
    EXPECT_EQ(options.folder, ".");
    EXPECT_FALSE(options.go);
    EXPECT_FALSE(options.anyTalker);
}

TEST(StartupOptionsTest, TakesEveryOptionInBothSpellings)
{
    TempFolder folder;
    for (const auto& arguments : {std::vector<std::string> {"--port", "/dev/ttyACM0", "--baud", "9600", "--dir",
                                                            folder.Path(), "--go", "--any-talker"},
                                  std::vector<std::string> {"--any-talker", "--go", "--port=/dev/ttyACM0",
                                                            "--baud=9600", "--dir=" + folder.Path()}}) {
        const StartupOptions options = StartupOptions::Parse(arguments);
        EXPECT_EQ(options.action, Action::Run) << options.error;
        EXPECT_EQ(options.port, "/dev/ttyACM0");
        EXPECT_EQ(options.baud, 9600);
        EXPECT_EQ(options.folder, folder.Path());
        EXPECT_TRUE(options.go);
        EXPECT_TRUE(options.anyTalker);
    }
}

TEST(StartupOptionsTest, HelpAndVersionWinOverTheRest)
{
    EXPECT_EQ(StartupOptions::Parse({"--port", "x", "--help"}).action, Action::ShowHelp);
    EXPECT_EQ(StartupOptions::Parse({"-h"}).action, Action::ShowHelp);
    EXPECT_EQ(StartupOptions::Parse({"--version"}).action, Action::ShowVersion);
    for (const char* option : {"--port", "--baud", "--dir", "--go", "--any-talker", "--help", "--version"})
        EXPECT_NE(StartupOptions::Usage().find(option), std::string::npos) << option;
}

struct BadCase {
    std::vector<std::string> arguments;
    std::string mentions;
};

class BadOptionTable : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadOptionTable, FailsWithAMessageNamingTheProblem)
{
    const StartupOptions options = StartupOptions::Parse(GetParam().arguments);
    EXPECT_EQ(options.action, Action::Fail);
    EXPECT_NE(options.error.find(GetParam().mentions), std::string::npos) << options.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOptionTable,
                         ::testing::Values(BadCase {{"--bogus"}, "--bogus"}, BadCase {{"ttyUSB0"}, "ttyUSB0"},
                                           BadCase {{"--port"}, "--port"}, BadCase {{"--port="}, "--port"},
                                           BadCase {{"--baud", "fast"}, "fast"}, BadCase {{"--baud", "0"}, "'0'"},
                                           BadCase {{"--baud", "-4800"}, "-4800"},
                                           BadCase {{"--baud", "4800x"}, "4800x"},
                                           BadCase {{"--baud", "99999999999"}, "99999999999"},
                                           BadCase {{"--dir", "/nonexistent/folder"}, "/nonexistent/folder"},
                                           BadCase {{"--dir", "/etc/hostname"}, "not a folder"},
                                           BadCase {{"--go=yes"}, "--go=yes"},
                                           BadCase {{"--any-talker=1"}, "--any-talker=1"}));

} // namespace
