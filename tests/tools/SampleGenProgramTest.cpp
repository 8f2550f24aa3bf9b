// nmea-sample-gen as a user runs it.
#include "tests/tools/ToolProcess.h"
#include "tools/kit/TempFolder.h"

#include "Version.h"

#include <gtest/gtest.h>

namespace {

// Help must begin with the usage line, mention the listed items and write nothing to standard
// error.
TEST(SampleGenProgram, HelpSaysWhatItIsFor)
{
    const ChildProcess::Ending result = ToolProcess::RunSampleGen({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.rfind("Usage: nmea-sample-gen [OUTPUT]\n", 0), 0u) << result.output;
    for (const char* fact : {"nmea-replay", "share/mmhook/sample-drive.nmea", "regenerate-sample", "--version"})
        EXPECT_NE(result.output.find(fact), std::string::npos) << "help lacks " << fact;
    EXPECT_EQ(result.errors, "");
}

TEST(SampleGenProgram, VersionIsTheProjects)
{
    const ChildProcess::Ending result = ToolProcess::RunSampleGen({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version line names the tool, the project and kMmhookVersion.
    EXPECT_EQ(result.output, std::string("nmea-sample-gen (mmhook) ") + kMmhookVersion + "\n");
}

TEST(SampleGenProgram, WritesTheSameLogToAFileAsToStandardOutput)
{
    TempFolder folder;
    const ChildProcess::Ending toFile = ToolProcess::RunSampleGen({folder.PathOf("drive.nmea")});
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.output, "");
    const ChildProcess::Ending toOutput = ToolProcess::RunSampleGen({});
    ASSERT_FALSE(toOutput.output.empty());
    // Compared with ==, so a failure reports only the expression and not both whole logs.
    EXPECT_TRUE(folder.Read("drive.nmea") == toOutput.output);
}

// One misuse case: its test name, the arguments, text the error must contain, and the expected
// exit code.
struct BadUse {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    int exitCode;
};

class SampleGenBadUse : public ::testing::TestWithParam<BadUse> { };

TEST_P(SampleGenBadUse, SaysWhatWasWrong)
{
    TempFolder folder;
    std::vector<std::string> args = GetParam().args;
    // An argument starting with "@" becomes a path inside the test's temporary folder, so no run
    // writes outside it.
    for (std::string& arg : args) {
        if (arg.starts_with("@"))
            arg = folder.PathOf(arg.substr(1));
    }
    const ChildProcess::Ending result = ToolProcess::RunSampleGen(args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.rfind("nmea-sample-gen: ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(GetParam().message), std::string::npos) << result.errors;
}

// Usage mistakes exit with 2 and an output that cannot be written exits with 1; the last argument
// names each instance after its `name`.
INSTANTIATE_TEST_SUITE_P(Table, SampleGenBadUse,
                         ::testing::Values(BadUse {"UnknownOption", {"--bogus"}, "unknown option '--bogus'", 2},
                                           BadUse {"ShortOption", {"-x"}, "unknown option '-x'", 2},
                                           BadUse {"TwoOutputs", {"@a.nmea", "@b.nmea"}, "only one OUTPUT", 2},
                                           BadUse {"UnwritableOutput", {"@missing/drive.nmea"}, "cannot write", 1}),
                         [](const ::testing::TestParamInfo<BadUse>& info) { return info.param.name; });

} // namespace
