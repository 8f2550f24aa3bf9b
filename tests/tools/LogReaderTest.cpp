/*
 * Tests LogReader: SplitLines against a named table of line-end, comment and byte cases, and
 * ReadFile on real files in a temporary folder, both for content and for the errors it raises. The
 * table states the rules: CR, LF and CR LF each end a line, empty lines and lines starting with #
 * are dropped, and every other byte, spaces, high bytes and NUL included, is kept as sent.
 */
#include "tools/replay/LogReader.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

// One table row: name labels the test, text is the input and lines the expected output.
struct SplitCase {
    std::string name;
    std::string text;
    Lines lines;
};

// Names the case in failure messages.
void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

class SplitLines : public ::testing::TestWithParam<SplitCase> { };

TEST_P(SplitLines, YieldsTheLinesASenderSends)
{
    EXPECT_EQ(LogReader::SplitLines(GetParam().text), GetParam().lines);
}

// Bytes above 0x7F, which must pass through unchanged.
const std::string highBytes = "$GP\x80\xA9\xFF";
// Built with an explicit length of 6, since building from a plain C string would stop at the NUL.
const std::string withNul = std::string("$A,\0,B", 6);

// The last argument makes each case's name the test's name, so names must stay valid test
// identifiers; LF CR and CR CR LF each give an empty line between ends, which is dropped.
INSTANTIATE_TEST_SUITE_P(Table, SplitLines,
                         ::testing::Values(SplitCase {"CrLf", "$A*00\r\n$B*00\r\n", {"$A*00", "$B*00"}},
                                           SplitCase {"Lf", "$A*00\n$B*00\n", {"$A*00", "$B*00"}},
                                           SplitCase {"Cr", "$A*00\r$B*00\r", {"$A*00", "$B*00"}},
                                           SplitCase {"Mixed", "$A\r\n$B\n$C\r$D", {"$A", "$B", "$C", "$D"}},
                                           SplitCase {"NoFinalLineEnd", "$A\n$B", {"$A", "$B"}},
                                           SplitCase {"LfCrIsTwoEnds", "$A\n\r$B", {"$A", "$B"}},
                                           SplitCase {"CrCrLf", "$A\r\r\n$B", {"$A", "$B"}},
                                           SplitCase {"EmptyLinesSkipped", "\n\n$A\r\n\r\n\r\r$B\n\n", {"$A", "$B"}},
                                           SplitCase {"CommentsSkipped", "# made by us\n$A\n#$B\r\n# last", {"$A"}},
                                           SplitCase {"HashLaterInLineKept", "$A#1\n x#\n", {"$A#1", " x#"}},
                                           SplitCase {"SpacesKept", " $A \n\t\n", {" $A ", "\t"}},
                                           SplitCase {"HighBytesKept", highBytes + "\r\n", {highBytes}},
                                           SplitCase {"NulKept", withNul + "\n", {withNul}},
                                           SplitCase {"OnlyComments", "# a\r\n# b\n", {}},
                                           SplitCase {"Nothing", "", {}}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(LogReader, ReadsARealFileByteForByte)
{
    TempFolder dir;
    // This Write returns the file's path; the comment line is dropped, the 0xB0 byte kept, and the
    // final bare CR ends the last line.
    const std::string path = dir.Write("drive.nmea", "# sample\r\n$GPRMC,1\xB0*00\r\n$GPGGA,2\n\n$GPGSA,3\r");
    EXPECT_EQ(LogReader::ReadFile(path), (Lines {"$GPRMC,1\xB0*00", "$GPGGA,2", "$GPGSA,3"}));
}

TEST(LogReader, ReadsALogLargerThanOneBuffer)
{
    TempFolder dir;
    std::string text;
    Lines expected;
    // 5000 lines of about 52 bytes each make roughly 260 KB, so reading takes many reads and must
    // join lines across them.
    for (int i = 0; i < 5000; ++i) {
        expected.push_back("$GPXXX," + std::to_string(i) + std::string(40, 'x'));
        text += expected.back() + "\r\n";
    }
    EXPECT_EQ(LogReader::ReadFile(dir.Write("big.nmea", text)), expected);
}

struct UnusableCase {
    std::string name;
    // Text the error message must contain besides the path.
    std::string complaint;
};

// Names the case in failure messages.
void PrintTo(const UnusableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnusableLog : public ::testing::TestWithParam<UnusableCase> { };

TEST_P(UnusableLog, IsReportedWithItsPathAndReason)
{
    TempFolder dir;
    // Three of the four cases are made here; missing.nmea is never created.
    dir.Write("empty.nmea", "");
    dir.Write("comments.nmea", "# nothing but talk\n\n");
    ::mkdir(dir.PathOf("folder.nmea").c_str(), 0755);
    const std::string path = dir.PathOf(GetParam().name);
    try {
        LogReader::ReadFile(path);
        FAIL() << "no error for " << path;
    } catch (const LogError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().complaint), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableLog,
                         ::testing::Values(UnusableCase {"missing.nmea", "No such file or directory"},
                                           UnusableCase {"folder.nmea", "Is a directory"},
                                           UnusableCase {"empty.nmea", "holds no lines"},
                                           UnusableCase {"comments.nmea", "holds no lines"}));

TEST(LogReader, ReportsALogItMayNotRead)
{
    // Root bypasses permission bits, so the unreadable file would read fine.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may read any file";
    TempFolder dir;
    const std::string path = dir.Write("secret.nmea", "$A\n");
    ::chmod(path.c_str(), 0);
    EXPECT_THROW(LogReader::ReadFile(path), LogError);
}

} // namespace
