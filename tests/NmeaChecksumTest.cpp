// The one NMEA checksum and framing routine, which the tools, the bench and
// the tests build their sentences with.
#include "pipeline/NmeaChecksum.h"

#include <gtest/gtest.h>

namespace {

TEST(NmeaChecksum, ChecksumIsTheXorOfTheBodyInHex)
{
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("")), "00");
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("A")), "41");
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("AB")), "03"); // 0x41 ^ 0x42
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("GP,")), "3B"); // 0x47 ^ 0x50 ^ 0x2C
    EXPECT_EQ(NmeaChecksum::Hex(NmeaChecksum::Of("\xFF")), "FF");
    EXPECT_EQ(NmeaChecksum::Frame("AB"), "$AB*03");
}

TEST(NmeaChecksum, RecognisesGoodAndDamagedSentences)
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
