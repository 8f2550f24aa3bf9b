#include "pipeline/Module3.h"
#include "pipeline/SentenceDisplay.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

class RecordingDisplay : public SentenceDisplay {
public:
    void ShowSentence(std::string_view sentence) override { shown.emplace_back(sentence); }
    std::vector<std::string> shown;
};

struct FindCase {
    std::string search;
    std::string text;
    std::int32_t position;
};

class FindStringTable : public ::testing::TestWithParam<FindCase> { };

TEST_P(FindStringTable, GivesOneBasedPositionOfFirstOccurrence)
{
    EXPECT_EQ(Module3::FindString(GetParam().search, GetParam().text), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindStringTable,
                         ::testing::Values(FindCase {"$GPRMC", "$GPRMC,1", 1}, FindCase {"$GPRMC", "xx$GPRMC", 3},
                                           FindCase {"$GPRMC", "$GPRMC$GPRMC", 1}, FindCase {"$GPRMC", "$gprmc", 0},
                                           FindCase {"$GPRMC", "$GPRM", 0}, FindCase {"$GPRMC", "", 0},
                                           FindCase {"$GPRMC", std::string("\0$GPRMC", 7), 2}));

class Module3Test : public ::testing::Test {
protected:
    void Line(const std::string& text)
    {
        for (const char c : text)
            pipeline.Line().Append(c);
        pipeline.ProcessLine();
    }

    TempFolder folder;
    RecordingDisplay display;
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
        EXPECT_EQ(folder.Read("mmfile.dat"), c.line + "\r\n");
        EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
        EXPECT_THAT(display.shown, ElementsAre(c.line));
    } else {
        EXPECT_TRUE(folder.Names().empty());
        EXPECT_TRUE(display.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FilterTable,
    ::testing::Values(FilterCase {"Rmc", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true},
                      FilterCase {"TagAlone", "$GPRMC", true}, FilterCase {"NoiseBefore", "#~ $GPRMC,1*00", true},
                      FilterCase {"BadChecksumStillPasses", "$GPRMC,1*FF", true},
                      FilterCase {"LowerCase", "$gprmc,1", false}, FilterCase {"OtherTalker", "$GNRMC,1", false},
                      FilterCase {"OtherSentence", "$GPGGA,1", false}, FilterCase {"Empty", "", false},
                      FilterCase {"NoDollar", "GPRMC,1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Module3Test, SecondSentenceReplacesTheFirst)
{
    Line("$GPRMC,first");
    Line("$GPRMC,second");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,second\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_THAT(display.shown, ElementsAre("$GPRMC,first", "$GPRMC,second"));
}

TEST_F(Module3Test, FailedHandOffIsSilentStillShownAndRecovers)
{
    Line("$GPRMC,before");
    ::unlink(folder.PathOf("mmfile.dat").c_str());
    ::unlink(folder.PathOf("mmfile.flg").c_str());
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.dat").c_str(), 0755), 0);

    Line("$GPRMC,blocked");
    EXPECT_FALSE(folder.Exists("mmfile.flg")) << "no flag after a failed data file";
    EXPECT_THAT(display.shown, ElementsAre("$GPRMC,before", "$GPRMC,blocked"));
    EXPECT_TRUE(pipeline.Line().Text().empty());
    EXPECT_EQ(folder.Names(), std::vector<std::string> {"mmfile.dat"}) << "no temporary file left";

    ASSERT_EQ(::rmdir(folder.PathOf("mmfile.dat").c_str()), 0);
    Line("$GPRMC,after");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,after\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

TEST_F(Module3Test, WithoutDisplayStillHandsOff)
{
    pipeline.SetDisplay(nullptr);
    Line("$GPRMC,1");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,1\r\n");
}

TEST_F(Module3Test, WriteMMFileReportsFailureToItsCaller)
{
    EXPECT_TRUE(pipeline.WriteMMFile("$GPRMC,1"));
    Module3 nowhere(folder.PathOf("missing-folder"));
    EXPECT_FALSE(nowhere.WriteMMFile("$GPRMC,1"));
}

} // namespace
