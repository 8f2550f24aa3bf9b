// The manual page must say what --help says.
#include "tests/tools/ToolProcess.h"

#include "Version.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string ManPageText()
{
    // NMEA_REPLAY_MAN_PAGE is a path supplied by the build; a file that cannot be opened leaves
    // the text empty, which NamesTheSameOptionsAsHelp rejects.
    std::ifstream in(NMEA_REPLAY_MAN_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The long options named in `text`, written as `dashes` followed by a name.
std::set<std::string> OptionsIn(const std::string& text, const std::string& dashes)
{
    std::set<std::string> options;
    // Captures the lowercase word right after the dashes, so "--rate 6" yields "rate".
    const std::regex option(dashes + "([a-z]+)");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator(); ++match)
        options.insert((*match)[1]);
    return options;
}

// `page` without the lines that show mmhook's own command line, whose
// options are mmhook's, not nmea-replay's.
std::string WithoutMmhookCommands(const std::string& page)
{
    // Removes each line that starts with "mmhook " up to its end, keeping the newline matched
    // before it, so the neighbouring lines stay apart.
    return std::regex_replace(page, std::regex("(^|\n)mmhook [^\n]*"), "$1");
}

TEST(ManPage, NamesTheSameOptionsAsHelp)
{
    const std::string help = ToolProcess::RunReplay({"--help"}).output;
    const std::string page = ManPageText();
    ASSERT_FALSE(page.empty());
    const std::set<std::string> helpOptions = OptionsIn(help, "--");
    EXPECT_EQ(helpOptions,
              (std::set<std::string> {"baud", "fast", "help", "link", "loop", "rate", "tcp", "udp", "version"}));
    // roff source escapes each hyphen as \-, so the page's options are matched as a literal
    // "\-\-".
    EXPECT_EQ(OptionsIn(WithoutMmhookCommands(page), R"(\\-\\-)"), helpOptions);
    EXPECT_NE(help.find("-h, --help"), std::string::npos);
    // The same -h, --help pair as it is written in the roff source.
    EXPECT_NE(page.find(R"(\-h ", " \-\-help)"), std::string::npos);
}

TEST(ManPage, AgreesWithHelpOnLimitsSignalsAndExitStatus)
{
    const std::string help = ToolProcess::RunReplay({"--help"}).output;
    const std::string page = ManPageText();
    // Each fact must appear verbatim in both texts, so changing a limit, signal list or sample
    // name in one means changing the other.
    for (const char* fact : {"4800", "4000000", "1000000", "0.5", "5 seconds", "CR LF", "SIGINT, SIGTERM and SIGHUP",
                             "sample-drive.nmea", "first line of standard output", "plays it in real time"}) {
        EXPECT_NE(help.find(fact), std::string::npos) << "help lacks " << fact;
        EXPECT_NE(page.find(fact), std::string::npos) << "man page lacks " << fact;
    }
    EXPECT_NE(help.find("--rate 6"), std::string::npos);
    EXPECT_NE(page.find(R"(\-\-rate 6)"), std::string::npos);
    // The page gives each exit status as a bold .B line, the help as a digit with two spaces on
    // each side.
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n"})
        EXPECT_NE(page.find(status), std::string::npos) << status;
    for (const char* status : {"  0  ", "  1  ", "  2  "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

TEST(ManPage, HeadingGivesTheVersionAndADate)
{
    const std::string page = ManPageText();
    // Group 1 checks only the date's shape; group 2, the version, must equal kMmhookVersion.
    const std::regex heading(R"re(\.TH NMEA-REPLAY 1 "(\d{4}-\d{2}-\d{2})" "mmhook ([^"]+)" "User Commands"\n)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(page, match, heading)) << page.substr(0, 200);
    EXPECT_EQ(match[2], kMmhookVersion) << "the man page's version lags the project's";
}

TEST(ManPage, LinkExampleShowsTheMatchingMmhookCommand)
{
    const std::string page = ManPageText();
    const std::regex example(R"(nmea-replay \\-\\-link (\S+) &\nmmhook \\-\\-port (\S+) \\-\\-go\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(page, match, example));
    // The link path in the nmea-replay line must be the port the mmhook line opens.
    EXPECT_EQ(match[1], match[2]);
    EXPECT_NE(page.find(".SH SEE ALSO\n.BR mmhook (1),"), std::string::npos);
}

TEST(ManPage, HelpNamesTheInstalledSampleNotTheSourceTree)
{
    const std::string help = ToolProcess::RunReplay({"--help"}).output;
    EXPECT_NE(help.find("/share/mmhook/sample-drive.nmea"), std::string::npos) << help;
    // NMEA_SAMPLE_LOG is the sample's build-time path; the help must show neither it nor any
    // tools/sample/ path.
    EXPECT_EQ(help.find(NMEA_SAMPLE_LOG), std::string::npos) << help;
    EXPECT_EQ(help.find("/tools/sample/"), std::string::npos) << help;
}

} // namespace
