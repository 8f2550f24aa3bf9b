/*
 * Checks that with the any-talker setting an RMC sentence from talkers such as GN, GL, GA and GB
 * reaches the output file as a GP sentence whose checksum matches the new body. Each case feeds a
 * line into Module3 one byte at a time, runs ProcessLine once and reads mmfile.dat in a temporary
 * folder; no file means nothing was handed off. A sentence whose checksum does not match is
 * dropped, and without the setting a GN sentence gives no file.
 */
#include "pipeline/TalkerRewriter.h"
#include "pipeline/Module3.h"
#include "pipeline/NmeaChecksum.h"
#include "tools/kit/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "$<body>*<checksum>" with a correct checksum.
std::string Sentence(const std::string& body)
{
    // Expected outputs are framed too, so changing GN to GP must also recompute the checksum,
    // since the XOR of the body changes.
    return NmeaChecksum::Frame(body);
}

// kFix has no talker; the cases put "GP", "GN" and others in front of it.
const std::string kFix = "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
// The same with "*x" or "*4A" in its time field.
const std::string kStarInField = "RMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
const std::string kStarHexInField = "RMC,123519*4A,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

TEST(TalkerRewriterTest, ChecksumIsTheXorOfTheBody)
{
    EXPECT_EQ(NmeaChecksum::Of("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"), 0x6A);
    // An empty body gives 0, the starting value of the XOR.
    EXPECT_EQ(NmeaChecksum::Of(""), 0);
}

struct RewriteCase {
    const char* name;
    std::string line;
    bool accepted;
    // handedOff is written without a line end; the test adds "\r\n" when comparing.
    std::string handedOff;
};

class AnyTalkerTable : public ::testing::TestWithParam<RewriteCase> { };

// Runs the real pipeline with --any-talker's setting and reads what the host would.
TEST_P(AnyTalkerTable, HandsOffAnyRmcAsGps)
{
    const RewriteCase& c = GetParam();
    TempFolder folder;
    Module3 pipeline(folder.Path());
    pipeline.SetAcceptAnyTalker(true);
    // The line is built with Append one byte at a time and then processed once.
    for (const char ch : c.line)
        pipeline.Line().Append(ch);
    pipeline.ProcessLine();
    if (c.accepted)
        EXPECT_EQ(folder.Read("mmfile.dat"), c.handedOff + "\r\n");
    else
        EXPECT_FALSE(folder.Exists("mmfile.dat"));
}

// A one-digit "*4" is not taken as a checksum and stays as is; bytes before the "$" and an extra
// leading "$" are kept; a lower-case hex checksum is accepted and replaced by the framed one; a
// lower-case talker, "$GNRM" and "$RMC" are refused.
INSTANTIATE_TEST_SUITE_P(
    Sentences, AnyTalkerTable,
    ::testing::Values(
        RewriteCase {"GpsUnchanged", Sentence("GP" + kFix), true, Sentence("GP" + kFix)},
        RewriteCase {"Gnss", Sentence("GN" + kFix), true, Sentence("GP" + kFix)},
        RewriteCase {"Glonass", Sentence("GL" + kFix), true, Sentence("GP" + kFix)},
        RewriteCase {"Galileo", Sentence("GA" + kFix), true, Sentence("GP" + kFix)},
        RewriteCase {"BeiDou", Sentence("GB" + kFix), true, Sentence("GP" + kFix)},
        RewriteCase {"LowerCaseHexAccepted", "$GNRMC,2*4b", true, Sentence("GPRMC,2")},
        RewriteCase {"NoChecksumStaysWithout", "$GNRMC,123519,A", true, "$GPRMC,123519,A"},
        RewriteCase {"WrongChecksumIsDropped", "$GNRMC,123519,A*00", false, ""},
        RewriteCase {"TruncatedChecksumLeftAsIs", "$GNRMC,123519,A*4", true, "$GPRMC,123519,A*4"},
        RewriteCase {"NoiseBeforeKept", "garbage" + Sentence("GN" + kFix), true, "garbage" + Sentence("GP" + kFix)},
        RewriteCase {"SecondDollarFound", "$$GNRMC,1", true, "$$GPRMC,1"},
        RewriteCase {"OtherSentence", Sentence("GNGGA,1"), false, ""},
        RewriteCase {"LowerCaseTalker", "$gnRMC,1", false, ""}, RewriteCase {"TagCutShort", "$GNRM", false, ""},
        RewriteCase {"NoTalker", "$RMC,1", false, ""},
        // The checksum is the field that ends the sentence; a "*" in a field is a field byte:
        //   $GNRMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*26
        RewriteCase {"StarInAField", Sentence("GN" + kStarInField), true, Sentence("GP" + kStarInField)},
        RewriteCase {"StarAndHexInAField", Sentence("GN" + kStarHexInField), true, Sentence("GP" + kStarHexInField)},
        RewriteCase {"StarAndHexInAFieldWithoutChecksum", "$GNRMC,123519*4A,A", true, "$GPRMC,123519*4A,A"},
        RewriteCase {"StarInAFieldWrongChecksumIsDropped", "$GN" + kStarInField + "*27", false, ""},
        // Bytes after the checksum that start no field stay as they came:
        //   $GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*74$GPGGA,1*4B
        RewriteCase {"NextSentenceAfterALostLineEnd", Sentence("GN" + kFix) + "$GPGGA,1*4B", true,
                     Sentence("GP" + kFix) + "$GPGGA,1*4B"},
        RewriteCase {"TrailingSpaces", Sentence("GN" + kFix) + "  ", true, Sentence("GP" + kFix) + "  "},
        RewriteCase {"TrailingStarAndDigits", Sentence("GN" + kFix) + "*00", true, Sentence("GP" + kFix) + "*00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TalkerRewriterTest, WithoutTheOptionOnlyGpsPasses)
{
    // Without SetAcceptAnyTalker a correct GN sentence writes no file.
    TempFolder folder;
    Module3 pipeline(folder.Path());
    for (const char ch : Sentence("GN" + kFix))
        pipeline.Line().Append(ch);
    pipeline.ProcessLine();
    EXPECT_FALSE(folder.Exists("mmfile.dat"));
}

} // namespace
