/*
 * Tests Module3's sentence filter and hand-off. FindString should give the 1-based position of a
 * search string's first occurrence, or 0 when there is none. A line is built with Line().Append
 * and then ProcessLine, which always clears the buffer. A line holding "$GPRMC" whose checksum
 * matches, or that has none, is written to mmfile.dat with CRLF, flagged by mmfile.flg holding
 * "x\r\n", and shown on the display. A failed hand-off still shows the sentence and leaves no
 * flag, and a HandoffReport hears only the changes between failing and working.
 */
#include "pipeline/Module3.h"
#include "pipeline/HandoffReport.h"
#include "pipeline/NmeaChecksum.h"
#include "pipeline/SentenceDisplay.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies each string_view into an owned string so the sentences can be compared after the call
// returns.
class RecordingDisplay : public SentenceDisplay {
public:
    void ShowSentence(std::string_view sentence) override { shown.emplace_back(sentence); }
    std::vector<std::string> shown;
};

struct FindCase {
    const char* label;
    std::string search;
    std::string text;
    // Expected 1-based index of the first match, or 0 when the text does not hold the search
    // string.
    std::int32_t position;
};

class FindStringTable : public ::testing::TestWithParam<FindCase> { };

TEST_P(FindStringTable, GivesOneBasedPositionOfFirstOccurrence)
{
    EXPECT_EQ(Module3::FindString(GetParam().search, GetParam().text), GetParam().position);
}

// AfterNul builds its text with an explicit length of 7 so the leading NUL byte is kept; expecting
// 2 means the search must go past it. The last argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(Cases, FindStringTable,
                         ::testing::Values(FindCase {"AtTheStart", "$GPRMC", "$GPRMC,1", 1},
                                           FindCase {"AfterNoise", "$GPRMC", "xx$GPRMC", 3},
                                           FindCase {"FirstOfTwo", "$GPRMC", "$GPRMC$GPRMC", 1},
                                           FindCase {"CaseMatters", "$GPRMC", "$gprmc", 0},
                                           FindCase {"CutShort", "$GPRMC", "$GPRM", 0},
                                           FindCase {"EmptyText", "$GPRMC", "", 0},
                                           FindCase {"AfterNul", "$GPRMC", std::string("\0$GPRMC", 7), 2}),
                         [](const auto& info) { return std::string(info.param.label); });

class Module3Test : public ::testing::Test {
protected:
    // Feeds the text byte by byte, as a source would, and adds no line end before ProcessLine.
    void Line(const std::string& text)
    {
        for (const char c : text)
            pipeline.Line().Append(c);
        pipeline.ProcessLine();
    }

    TempFolder folder;
    RecordingDisplay display;
    // Declared after folder and display because members are built in declaration order, so
    // folder.Path() and &display are ready when the pipeline is constructed.
    Module3 pipeline {folder.Path(), &display};
};

struct FilterCase {
    const char* name;
    std::string line;
    bool accepted;
};

class FilterTable : public Module3Test, public ::testing::WithParamInterface<FilterCase> { };

TEST_P(FilterTable, HandsOffOnlyLinesContainingTheGpsRmcTag)
{
    const FilterCase& c = GetParam();
    Line(c.line);
    EXPECT_TRUE(pipeline.Line().Text().empty()) << "every line is cleared";
    if (c.accepted) {
        // The stored line is exactly the input plus CRLF, noise before the tag included.
        EXPECT_EQ(folder.Read("mmfile.dat"), c.line + "\r\n");
        EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
        EXPECT_THAT(display.shown, ElementsAre(c.line));
    } else {
        // A dropped line must create no file at all, not even the flag.
        EXPECT_TRUE(folder.Names().empty());
        EXPECT_TRUE(display.shown.empty());
    }
}

// NoiseBefore uses NmeaChecksum::Frame to get a valid checksum behind three noise bytes. The
// wrong-checksum rows show that a line is dropped whenever a checksum is present and does not
// match.
INSTANTIATE_TEST_SUITE_P(
    Lines, FilterTable,
    ::testing::Values(FilterCase {"Rmc", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true},
                      FilterCase {"TagAlone", "$GPRMC", true},
                      FilterCase {"NoiseBefore", "#~ " + NmeaChecksum::Frame("GPRMC,1"), true},
                      FilterCase {"NoChecksumPasses", "$GPRMC,1", true},
                      FilterCase {"StarWithoutDigitsIsNoChecksum", "$GPRMC,1*", true},
                      FilterCase {"LowerCaseDigitsHold",
                                  "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6a", true},
                      FilterCase {"WrongChecksumIsDropped", "$GPRMC,1*FF", false},
                      FilterCase {"BytesLostOnTheWayAreDropped", "$GPRMC,000344.03,A,4808.9992,N,4,02.3*05", false},
                      FilterCase {"WrongChecksumAfterNoiseIsDropped", "xx$GPRMC,1*FF", false},
                      FilterCase {"LowerCase", "$gprmc,1", false}, FilterCase {"OtherTalker", "$GNRMC,1", false},
                      FilterCase {"OtherSentence", "$GPGGA,1", false}, FilterCase {"Empty", "", false},
                      FilterCase {"NoDollar", "GPRMC,1", false},
                      // The checksum is the field that ends the sentence; a "*" in a field is a field byte:
                      //   $GPRMC,123519*4A,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*35
                      FilterCase {"StarAndHexInAFieldPasses",
                                  "$GPRMC,123519*4A,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*35", true},
                      FilterCase {"StarAndHexInAFieldWithoutChecksumPasses", "$GPRMC,123519*4A,A", true},
                      FilterCase {"WrongChecksumAfterAStarInAFieldIsDropped",
                                  "$GPRMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*26", false},
                      // Bytes after the checksum that start no field are passed on, and not judged:
                      //   $GPRMC,1*56$GPGGA,1*00
                      FilterCase {"NextSentenceAfterALostLineEndPasses", "$GPRMC,1*56$GPGGA,1*00", true},
                      FilterCase {"WrongChecksumThenNextSentenceIsDropped", "$GPRMC,1*57$GPGGA,1*4B", false},
                      FilterCase {"WrongChecksumThenSpacesIsDropped", "$GPRMC,1*57  ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each hand-off overwrites the data file, so only the latest sentence remains, while both
// sentences are shown.
TEST_F(Module3Test, SecondSentenceReplacesTheFirst)
{
    Line("$GPRMC,first");
    Line("$GPRMC,second");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,second\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_THAT(display.shown, ElementsAre("$GPRMC,first", "$GPRMC,second"));
}

TEST_F(Module3Test, FailedHandOffIsStillShownAndRecovers)
{
    // After the first hand-off, both files are removed and a directory takes the data file's name,
    // so the next write must fail.
    Line("$GPRMC,before");
    ::unlink(folder.PathOf("mmfile.dat").c_str());
    ::unlink(folder.PathOf("mmfile.flg").c_str());
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.dat").c_str(), 0755), 0);

    Line("$GPRMC,blocked");
    EXPECT_FALSE(folder.Exists("mmfile.flg")) << "no flag after a failed data file";
    EXPECT_THAT(display.shown, ElementsAre("$GPRMC,before", "$GPRMC,blocked"));
    EXPECT_TRUE(pipeline.Line().Text().empty());
    // The failed write must leave nothing beside the blocking directory.
    EXPECT_EQ(folder.Names(), std::vector<std::string> {"mmfile.dat"}) << "no temporary file left";

    // With the directory gone, the next sentence must be handed off normally again.
    ASSERT_EQ(::rmdir(folder.PathOf("mmfile.dat").c_str()), 0);
    Line("$GPRMC,after");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,after\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

TEST_F(Module3Test, WithoutDisplayStillHandsOff)
{
    // Hand-off must not depend on having a display.
    pipeline.SetDisplay(nullptr);
    Line("$GPRMC,1");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,1\r\n");
}

TEST_F(Module3Test, WriteMMFileReportsFailureToItsCaller)
{
    EXPECT_TRUE(pipeline.WriteMMFile("$GPRMC,1"));
    // Built without a display, for a folder that does not exist, so writing the data file fails
    // and WriteMMFile returns false.
    Module3 nowhere(folder.PathOf("missing-folder"));
    EXPECT_FALSE(nowhere.WriteMMFile("$GPRMC,1"));
}

// Writes down what the pipeline tells, in order.
class RecordingReport : public HandoffReport {
public:
    // The "failed: " prefix lets failures and restorations be checked in order as one list.
    void HandoffFailed(std::string_view reason) override { told.push_back("failed: " + std::string(reason)); }
    void HandoffRestored() override { told.emplace_back("restored"); }
    std::vector<std::string> told;
};

// The hand-off folder is a folder inside the test's, so it can go and come back.
class HandoffReportTest : public ::testing::Test {
protected:
    // The folder is created before each test because tests such as ForgottenFailureIsToldAgain
    // remove it at once.
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(handoffFolder.c_str(), 0755), 0);
        pipeline.SetHandoffReport(&report);
    }

    void Line(const std::string& text)
    {
        for (const char c : text)
            pipeline.Line().Append(c);
        pipeline.ProcessLine();
    }

    // The two files are unlinked first because rmdir needs an empty directory; unlink failures for
    // missing files are ignored.
    void RemoveFolder()
    {
        for (const char* name : {"/mmfile.dat", "/mmfile.flg"})
            ::unlink((handoffFolder + name).c_str());
        ASSERT_EQ(::rmdir(handoffFolder.c_str()), 0);
    }

    TempFolder folder;
    // Taken from folder, which is declared earlier and so already exists; pipeline below is
    // declared after this path for the same reason.
    const std::string handoffFolder = folder.PathOf("handoff");
    // Declared before pipeline, so it is destroyed after it and outlives the pointer passed to
    // SetHandoffReport.
    RecordingReport report;
    Module3 pipeline {handoffFolder};
    // The exact report expected when the hand-off folder is missing: the file path and the
    // system's error text.
    const std::string gone = "failed: cannot write '" + handoffFolder + "/mmfile.dat': No such file or directory";
};

// A failure is told once however many sentences fail, with the file and
// the reason; the first hand-off that works again is told once too.
TEST_F(HandoffReportTest, ToldOncePerChange)
{
    // Trace: 1 works and nothing is told; 2 fails and is told; 3 and 4 fail silently; 5 works and
    // is told as restored; 6 is silent; 7 fails and is told, giving gone, restored, gone.
    Line("$GPRMC,1");
    RemoveFolder();
    Line("$GPRMC,2");
    Line("$GPRMC,3");
    // A non-RMC line is never handed off, so it neither fails nor restores.
    Line("$GPGGA,not handed off");
    Line("$GPRMC,4");
    EXPECT_TRUE(pipeline.HandoffFailing());
    ASSERT_EQ(::mkdir(handoffFolder.c_str(), 0755), 0);
    Line("$GPRMC,5");
    Line("$GPRMC,6");
    // One successful hand-off is enough to clear the failing state.
    EXPECT_FALSE(pipeline.HandoffFailing());
    RemoveFolder();
    Line("$GPRMC,7");
    EXPECT_THAT(report.told, ElementsAre(gone, "restored", gone));
}

// A pipeline whose very first hand-off fails tells it; working hand-offs
// from the start tell nothing.
TEST_F(HandoffReportTest, FirstHandOffFailingIsTold)
{
    Line("$GPRMC,1");
    EXPECT_THAT(report.told, IsEmpty());
    Module3 failing(folder.PathOf("missing"));
    failing.SetHandoffReport(&report);
    // Only the bare tag is fed, which the filter accepts as in TagAlone, so a hand-off is
    // attempted.
    failing.Line().Append('$');
    for (const char c : std::string("GPRMC"))
        failing.Line().Append(c);
    failing.ProcessLine();
    EXPECT_THAT(
        report.told,
        ElementsAre("failed: cannot write '" + folder.PathOf("missing") + "/mmfile.dat': No such file or directory"));
}

// After the failure is forgotten (a new "Go"), the next failure is told again.
TEST_F(HandoffReportTest, ForgottenFailureIsToldAgain)
{
    RemoveFolder();
    Line("$GPRMC,1");
    pipeline.ForgetHandoffFailure();
    Line("$GPRMC,2");
    EXPECT_THAT(report.told, ElementsAre(gone, gone));
}

} // namespace
