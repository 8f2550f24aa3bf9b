// The manual page must say what --help says.
#include "tests/tools/ToolProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string manPage()
{
    std::ifstream in(NMEA_REPLAY_MAN_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The long options named in `text`, written as `dashes` followed by a name.
std::set<std::string> optionsIn(const std::string& text, const std::string& dashes)
{
    std::set<std::string> options;
    const std::regex option(dashes + "([a-z]+)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator(); ++match)
        options.insert((*match)[1]);
    return options;
}

TEST(ManPage, NamesTheSameOptionsAsHelp)
{
    const std::string help = ToolProcess::RunReplay({"--help"}).output;
    const std::string page = manPage();
    ASSERT_FALSE(page.empty());
    const std::set<std::string> helpOptions = optionsIn(help, "--");
    EXPECT_EQ(helpOptions, (std::set<std::string> {"baud", "fast", "help", "link", "loop", "rate", "version"}));
    EXPECT_EQ(optionsIn(page, R"(\\-\\-)"), helpOptions);
}

TEST(ManPage, AgreesWithHelpOnLimitsSignalsAndExitStatus)
{
    const std::string help = ToolProcess::RunReplay({"--help"}).output;
    const std::string page = manPage();
    for (const char* fact : {"4800", "4000000", "1000000", "0.5", "5 seconds", "CR LF", "SIGINT, SIGTERM and SIGHUP",
                             "sample-drive.nmea", "first line of standard output", "plays it in real time"}) {
        EXPECT_NE(help.find(fact), std::string::npos) << "help lacks " << fact;
        EXPECT_NE(page.find(fact), std::string::npos) << "man page lacks " << fact;
    }
    EXPECT_NE(help.find("--rate 6"), std::string::npos);
    EXPECT_NE(page.find(R"(\-\-rate 6)"), std::string::npos);
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n"})
        EXPECT_NE(page.find(status), std::string::npos) << status;
    for (const char* status : {"  0  ", "  1  ", "  2  "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

} // namespace
