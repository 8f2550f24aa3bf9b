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
// Frame and Hex build the framing: "$", the body, "*", then two upper-case hex digits of the
// checksum, with nothing after them.
const std::string kSentence = "$" + kBody + "*6A";

// One row of the IsValid table: label names the instantiated test and the printed case, and valid
// is the result IsValid must give for the whole sentence string.
struct ValidityCase {
    const char* label;
    std::string sentence;
    bool valid;
};

// Google Test finds this PrintTo overload by argument lookup and uses it wherever it prints the
// parameter, so a case shows as its label rather than as its raw bytes; the failing sentence
// itself is streamed by the assertion.
void PrintTo(const ValidityCase& c, std::ostream* out)
{
    *out << c.label;
}

class ValidityTable : public ::testing::TestWithParam<ValidityCase> { };

// IsValid takes the string as exactly one sentence: a leading "$", a checksum field of two hex
// digits in either case, and nothing after it, so a kept "\r\n" or one trailing space fails.
TEST_P(ValidityTable, AcceptsOnlyAWholeSentenceWithItsChecksum)
{
    EXPECT_EQ(NmeaChecksum::IsValid(GetParam().sentence), GetParam().valid) << GetParam().sentence;
}

// The lambda makes each label the test's name, so labels must stay unique and made of letters,
// digits and underscores only, as Google Test requires of parameter names.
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

// star is the index handed to Stated as the "*" position, and stated is nullopt whenever two hex
// digits cannot be read after it.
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

// Stated reads just the two bytes after star, in either case, and ignores what follows them, so
// "$A*41\r\n" reads 0x41; a star index of 9 on a five-byte line gives nullopt rather than reading
// outside it.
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

// field is the verdict Check must give, and fromField checks the index FieldAt returns by
// comparing the tail of the line from there.
struct FieldCase {
    const char* label;
    std::string line;
    NmeaChecksum::Field field;
    std::string fromField; // the line from the field's "*" on; empty when there is none
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.label;
}

class FieldTable : public ::testing::TestWithParam<FieldCase> { };

// The sentence judged starts at the line's first "$".
TEST_P(FieldTable, FindsTheFieldThatEndsTheSentenceAndJudgesIt)
{
    // The judged sentence starts at the first "$", so bytes before it, such as "#~", are neither
    // body nor error; every row holds at least one "$".
    const FieldCase& c = GetParam();
    const std::size_t dollar = c.line.find('$');
    const std::optional<std::size_t> star = NmeaChecksum::FieldAt(c.line, dollar);
    // A nullopt from FieldAt is compared as an empty tail, which is what the Absent rows state.
    EXPECT_EQ(star ? c.line.substr(*star) : "", c.fromField);
    EXPECT_EQ(NmeaChecksum::Check(c.line, dollar), c.field);
}

// The well-known sentence from a GNSS talker, with "*x" or "*4A" in its time field.
const std::string kStarInField = "GNRMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
// Replacing "x" (0x78) with "4A" (0x34 ^ 0x41 = 0x75) changes the XOR by 0x78 ^ 0x75 = 0x0D, so
// the checksum moves from 0x26 to 0x26 ^ 0x0D = 0x2B, as the rows below state.
const std::string kStarHexInField = "GNRMC,123519*4A,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";

// In these rows a "*" with two hex digits followed by a comma is a field byte. Followed by the
// line's end, a "$", a "!", spaces, a NUL or another "*", it closes the sentence. In
// DollarInTheBody, '3' (0x33) read as '$' (0x24) flips the sum by 0x17: 0x07 ^ 0x17 = 0x10.
INSTANTIATE_TEST_SUITE_P(
    Lines, FieldTable,
    ::testing::Values(
        // The field closes the sentence and holds:
        //   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
        FieldCase {"WellKnownRmc", kSentence, NmeaChecksum::Field::Holds, "*6A"},
        FieldCase {"LowerCaseDigits", "$" + kBody + "*6a", NmeaChecksum::Field::Holds, "*6a"},
        FieldCase {"NoiseBeforeTheDollar", "#~" + kSentence, NmeaChecksum::Field::Holds, "*6A"},
        FieldCase {"StarInTheLastField", "$GPRMC,1,W*x*7F", NmeaChecksum::Field::Holds, "*7F"},
        // A "*" in a field is a field byte, hex digits after it or not:
        //   $GNRMC,123519*x,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*26
        FieldCase {"StarInAField", "$" + kStarInField + "*26", NmeaChecksum::Field::Holds, "*26"},
        FieldCase {"StarAndHexInAField", "$" + kStarHexInField + "*2B", NmeaChecksum::Field::Holds, "*2B"},
        FieldCase {"StarInAFieldWrongChecksum", "$" + kStarInField + "*27", NmeaChecksum::Field::Wrong, "*27"},
        FieldCase {"StarAndHexInAFieldWrongChecksum", "$" + kStarHexInField + "*4A", NmeaChecksum::Field::Wrong, "*4A"},
        FieldCase {"StarAndHexInAFieldNoChecksum", "$GNRMC,123519*4A,A", NmeaChecksum::Field::Absent, ""},
        FieldCase {"StarAndHexThenAnEmptyField", "$GPRMC,1*4A,", NmeaChecksum::Field::Absent, ""},
        // Bytes after the digits that start no field are not the sentence's:
        //   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A$GPGGA,1*4B
        FieldCase {"NextSentenceAfterALostLineEnd", kSentence + "$GPGGA,1*4B", NmeaChecksum::Field::Holds,
                   "*6A$GPGGA,1*4B"},
        FieldCase {"NextAisSentence", kSentence + "!AIVDM,1,1", NmeaChecksum::Field::Holds, "*6A!AIVDM,1,1"},
        FieldCase {"TrailingSpaces", kSentence + "  ", NmeaChecksum::Field::Holds, "*6A  "},
        FieldCase {"TrailingNul", kSentence + std::string(1, '\0'), NmeaChecksum::Field::Holds,
                   "*6A" + std::string(1, '\0')},
        FieldCase {"TrailingStarAndDigits", kSentence + "*00", NmeaChecksum::Field::Holds, "*6A*00"},
        FieldCase {"WrongChecksumThenNextSentence", "$" + kBody + "*6B$GPGGA,1*4B", NmeaChecksum::Field::Wrong,
                   "*6B$GPGGA,1*4B"},
        FieldCase {"WrongChecksumThenSpaces", "$" + kBody + "*6B  ", NmeaChecksum::Field::Wrong, "*6B  "},
        // Bytes lost on the way:
        //   $GPRMC,000344.03,A,4808.9992,N,4,02.3*05
        FieldCase {"BytesLost", "$GPRMC,000344.03,A,4808.9992,N,4,02.3*05", NmeaChecksum::Field::Wrong, "*05"},
        FieldCase {"DigitsSwapped", "$" + kBody + "*A6", NmeaChecksum::Field::Wrong, "*A6"},
        // No field: no "*" with two hex digits closes the sentence:
        //   $GPRMC,123519,A
        FieldCase {"NoStar", "$GPRMC,123519,A", NmeaChecksum::Field::Absent, ""},
        FieldCase {"StarWithoutDigits", "$GPRMC,1*", NmeaChecksum::Field::Absent, ""},
        FieldCase {"OneDigit", "$GPRMC,1*4", NmeaChecksum::Field::Absent, ""},
        FieldCase {"NotHexDigits", "$GPRMC,1*4G", NmeaChecksum::Field::Absent, ""},
        // The body is every byte from the "$" to the field, a "$" too: a byte
        // changed on the way may read "$".
        //   $GPRMC,123519,A*07 sent, $GPRMC,12$519,A*07 received
        FieldCase {"DollarInTheBody", "$GPRMC,12$519,A*10", NmeaChecksum::Field::Holds, "*10"},
        FieldCase {"DollarInTheBodyWrongChecksum", "$GPRMC,12$519,A*07", NmeaChecksum::Field::Wrong, "*07"},
        FieldCase {"FieldOnlyAfterTheNextSentence", "$GPRMC,1$GPGGA,1*4B", NmeaChecksum::Field::Wrong, "*4B"}),
    [](const auto& info) { return std::string(info.param.label); });

// The NUL and 0xFF body needs the two-argument string constructor, since the literal's leading NUL
// would otherwise end the string before any byte is read.
TEST(NmeaChecksumTest, OfIsTheXorOfEveryBodyByte)
{
    EXPECT_EQ(NmeaChecksum::Of(kBody), 0x6A);
    EXPECT_EQ(NmeaChecksum::Of(""), 0x00);
    EXPECT_EQ(NmeaChecksum::Of("AA"), 0x00) << "a byte twice cancels out";
    EXPECT_EQ(NmeaChecksum::Of(std::string("\0\xff", 2)), 0xFF);
}

// Hex always gives two upper-case digits with a leading zero, so 0x0A is "0A" and never "A" or
// "a".
TEST(NmeaChecksumTest, HexGivesTwoUpperCaseDigits)
{
    EXPECT_EQ(NmeaChecksum::Hex(0x00), "00");
    EXPECT_EQ(NmeaChecksum::Hex(0x0A), "0A");
    EXPECT_EQ(NmeaChecksum::Hex(0x6A), "6A");
    EXPECT_EQ(NmeaChecksum::Hex(0xFF), "FF");
}

// Frame is checked against the well-known sentence, and then checked to agree with IsValid and
// Stated: three bodies, including an empty one and one with a byte above 0x7F.
TEST(NmeaChecksumTest, FramedSentenceIsValidAndReadsBack)
{
    EXPECT_EQ(NmeaChecksum::Frame(kBody), kSentence);
    for (const std::string body : {"", "GPGGA,1", "GNRMC,\xe9"}) {
        const std::string framed = NmeaChecksum::Frame(body);
        EXPECT_TRUE(NmeaChecksum::IsValid(framed)) << framed;
        // A framed sentence always ends in "*" and two digits, so size minus 3 is the star's
        // index; for the empty body "$*00" that is index 1.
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

// The same strictness as the table, on the short sentence "$AB*03": a changed digit, a changed
// body byte, a kept "\r", a missing "$", a missing "*" or a single digit each fail.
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
