// The one NMEA checksum and framing routine of the whole tree: the product's
// --any-talker rewrite, the tools, the bench and the tests all build and check
// sentences with it, so a fault here would hide in all of them at once.
#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The sentence every NMEA text quotes, with its well-known checksum 6A.
const std::string kBody = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
const std::string kSentence = "$" + kBody + "*6A";

struct ValidityCase {
    const char* label;
    std::string sentence;
    bool valid;
};

void PrintTo(const ValidityCase& c, std::ostream* out)
{
    *out << c.label;
}

class ValidityTable : public ::testing::TestWithParam<ValidityCase> { };

TEST_P(ValidityTable, AcceptsOnlyAWholeSentenceWithItsChecksum)
{
    EXPECT_EQ(NmeaChecksum::IsValid(GetParam().sentence), GetParam().valid) << GetParam().sentence;
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, ValidityTable,
    ::testing::Values(
        ValidityCase {"WellKnownRmc", kSentence, true}, ValidityCase {"LowerCaseHexDigits", "$" + kBody + "*6a", true},
        ValidityCase {"EmptyBody", "$*00", true}, ValidityCase {"OneByteBody", "$A*41", true},
        ValidityCase {"HighBytesInBody", "$\xe9\xff*16", true},
        ValidityCase {"WrongChecksum", "$" + kBody + "*6B", false},
        ValidityCase {"DigitsSwapped", "$" + kBody + "*A6", false},
        ValidityCase {"BodyChanged", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,E*6A", false},
        ValidityCase {"NoDollar", kBody + "*6A", false}, ValidityCase {"NoiseBeforeDollar", "x" + kSentence, false},
        ValidityCase {"NoChecksum", "$" + kBody, false}, ValidityCase {"OneChecksumDigit", "$" + kBody + "*6", false},
        ValidityCase {"NotHexDigits", "$" + kBody + "*6G", false},
        ValidityCase {"LineEndKept", kSentence + "\r\n", false}, ValidityCase {"TrailingSpace", kSentence + " ", false},
        ValidityCase {"StarWithoutDigits", "$*", false}, ValidityCase {"DollarAlone", "$", false},
        ValidityCase {"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

struct StatedCase {
    const char* label;
    std::string line;
    std::size_t star;
    std::optional<unsigned char> stated;
};

void PrintTo(const StatedCase& c, std::ostream* out)
{
    *out << c.label;
}

class StatedTable : public ::testing::TestWithParam<StatedCase> { };

TEST_P(StatedTable, ReadsTheTwoHexDigitsAfterTheStar)
{
    EXPECT_EQ(NmeaChecksum::Stated(GetParam().line, GetParam().star), GetParam().stated);
}

INSTANTIATE_TEST_SUITE_P(Lines, StatedTable,
                         ::testing::Values(StatedCase {"UpperCase", "$A*4F", 2, 0x4F},
                                           StatedCase {"LowerCase", "$A*4f", 2, 0x4F},
                                           StatedCase {"Zero", "$*00", 1, 0x00},
                                           StatedCase {"Highest", "$*FF", 1, 0xFF},
                                           StatedCase {"MoreAfterTheDigits", "$A*41\r\n", 2, 0x41},
                                           StatedCase {"OneDigitOnly", "$A*4", 2, std::nullopt},
                                           StatedCase {"NothingAfterTheStar", "$A*", 2, std::nullopt},
                                           StatedCase {"NotHex", "$A*4x", 2, std::nullopt},
                                           StatedCase {"StarPastTheEnd", "$A*41", 9, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NmeaChecksumTest, OfIsTheXorOfEveryBodyByte)
{
    EXPECT_EQ(NmeaChecksum::Of(kBody), 0x6A);
    EXPECT_EQ(NmeaChecksum::Of(""), 0x00);
    EXPECT_EQ(NmeaChecksum::Of("AA"), 0x00) << "a byte twice cancels out";
    EXPECT_EQ(NmeaChecksum::Of(std::string("\0\xff", 2)), 0xFF);
}

TEST(NmeaChecksumTest, HexGivesTwoUpperCaseDigits)
{
    EXPECT_EQ(NmeaChecksum::Hex(0x00), "00");
    EXPECT_EQ(NmeaChecksum::Hex(0x0A), "0A");
    EXPECT_EQ(NmeaChecksum::Hex(0x6A), "6A");
    EXPECT_EQ(NmeaChecksum::Hex(0xFF), "FF");
}

TEST(NmeaChecksumTest, FramedSentenceIsValidAndReadsBack)
{
    EXPECT_EQ(NmeaChecksum::Frame(kBody), kSentence);
    for (const std::string body : {"", "GPGGA,1", "GNRMC,\xe9"}) {
        const std::string framed = NmeaChecksum::Frame(body);
        EXPECT_TRUE(NmeaChecksum::IsValid(framed)) << framed;
        EXPECT_EQ(NmeaChecksum::Stated(framed, framed.size() - 3), NmeaChecksum::Of(body)) << framed;
    }
}

TEST(NmeaChecksumTest, ChecksumIsTheXorOfTheBodyInHex)
{
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("")), "00");
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("A")), "41");
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("AB")), "03"); // 0x41 ^ 0x42
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("GP,")), "3B"); // 0x47 ^ 0x50 ^ 0x2C
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("\xFF")), "FF");
    EXPECT_EQ(NmeaChecksum::Frame("AB"), "$AB*03");
}

TEST(NmeaChecksumTest, RecognisesGoodAndDamagedSentences)
{
    EXPECT_TRUE(NmeaChecksum::IsValid("$AB*03"));
    EXPECT_TRUE(NmeaChecksum::IsValid(NmeaChecksum::Frame("GPRMC,1,2,3")));
    EXPECT_FALSE(NmeaChecksum::IsValid("$AB*04"));
    EXPECT_FALSE(NmeaChecksum::IsValid("$AC*03"));
    EXPECT_FALSE(NmeaChecksum::IsValid("$AB*03\r"));
    EXPECT_FALSE(NmeaChecksum::IsValid("AB*03"));
    EXPECT_FALSE(NmeaChecksum::IsValid("$AB03"));
    EXPECT_FALSE(NmeaChecksum::IsValid("$AB*3"));
}

} // namespace
