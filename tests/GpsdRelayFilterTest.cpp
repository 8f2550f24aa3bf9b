/*
 * Checks that GpsdRelayFilter, fed each socket read in turn, passes into one output string only
 * whole lines that begin with '$' or '!' and end their line, and drops JSON, empty, noisy and
 * overlong lines, even when a line is split over several reads.
 */
#include "comm/GpsdRelayFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RelayCase {
    const char* name;
    std::vector<std::string> reads; // what each read from gpsd's socket brings
    std::string passed;
};

class GpsdRelayTable : public ::testing::TestWithParam<RelayCase> { };

TEST_P(GpsdRelayTable, PassesWholeNmeaLinesOnly)
{
    GpsdRelayFilter filter;
    std::string out;
    for (const std::string& read : GetParam().reads)
        filter.Feed(read, out);
    EXPECT_EQ(out, GetParam().passed);
}

const std::string kVersion = R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})";
// The device path looks like a sentence, so the filter must drop a line starting with '{' as a
// whole, whatever it contains.
const std::string kDevices = R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/tmp/$GPRMC,1*00"}]})";

// In OverlongLineDropped the first read already exceeds kMaxLine, so the "zz" tail that ends that
// line must not pass as a line of its own.
const RelayCase kRelayCases[] = {
    {"SentencePasses", {"$GPRMC,1*00\r\n"}, "$GPRMC,1*00\r\n"},
    {"AisPasses", {"!AIVDM,1*00\r\n"}, "!AIVDM,1*00\r\n"},
    {"JsonDropped", {kVersion + "\r\n"}, ""},
    {"JsonNamingRmcDropped", {kDevices + "\r\n"}, ""},
    {"JsonBetweenSentences", {"$GPGGA,1*00\r\n" + kVersion + "\r\n$GPRMC,2*00\r\n"}, "$GPGGA,1*00\r\n$GPRMC,2*00\r\n"},
    {"SentenceSplitAcrossReads", {"$GPR", "MC,1", "*00\r", "\n"}, "$GPRMC,1*00\r\n"},
    {"JsonSplitAcrossReadsNeverLeaks",
     {"{\"class\":\"X\",\"v\":\"", "$GPRMC,9*00", "\"}\r\n$GPRMC,2*00\r\n"},
     "$GPRMC,2*00\r\n"},
    {"PartialLineWaitsForItsEnd", {"$GPRMC,1*00\r\n$GPRMC,2"}, "$GPRMC,1*00\r\n"},
    {"EmptyLinesDropped", {"\r\n\n"}, ""},
    {"LeadingNoiseDropped", {"x$GPRMC,1*00\r\n"}, ""},
    {"OverlongLineDropped",
     {"$GPRMC," + std::string(GpsdRelayFilter::kMaxLine, 'z'), "zz\r\n$GPRMC,2*00\r\n"},
     "$GPRMC,2*00\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Reads, GpsdRelayTable, ::testing::ValuesIn(kRelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpsdRelayFilterTest, ResetForgetsThePartialLine)
{
    GpsdRelayFilter filter;
    std::string out;
    filter.Feed("$GPRMC,cut", out);
    // Without Reset, the held "$GPRMC,cut" would join the JSON line and make a line starting with
    // '$'.
    filter.Reset();
    filter.Feed("{\"class\":\"TPV\"}\r\n", out);
    EXPECT_EQ(out, "");
}

} // namespace
