// The comparison the tests use for long streams of bytes.
#include "tests/support/SameBytes.h"

#include <gtest/gtest.h>

namespace {

// Gives the failure text SameBytes built, for exact comparison.
std::string messageOf(const ::testing::AssertionResult& result)
{
    return result.message();
}

TEST(SameBytes, PassesForEqualBytes)
{
    EXPECT_TRUE(SameBytes("$A\r\n$B\r\n", "$A\r\n$B\r\n"));
    EXPECT_TRUE(SameBytes("", ""));
}

TEST(SameBytes, NamesTheLineWhereTheReceivedBytesStop)
{
    const ::testing::AssertionResult result = SameBytes("$A\r\n$B\r\n$C", "$A\r\n$B\r\n$CDE\r\n$F\r\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(messageOf(result),
              "received 10 bytes, sent 18; they first differ at byte 10, in line 3, sent as \"$CDE\" but received as "
              "\"$C\"");
}

TEST(SameBytes, NamesTheFirstLineThatDiffers)
{
    const ::testing::AssertionResult result = SameBytes("$A\r\n$X\r\n$C\r\n", "$A\r\n$B\r\n$C\r\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(messageOf(result),
              "received 12 bytes, sent 12; they first differ at byte 5, in line 2, sent as \"$B\" but received as "
              "\"$X\"");
}

TEST(SameBytes, SaysWhenNothingCameOrTooMuchCame)
{
    // A line missing on one side is shown as "nothing" rather than as empty quotes.
    EXPECT_EQ(
        messageOf(SameBytes("", "$A\r\n")),
        "received 0 bytes, sent 4; they first differ at byte 0, in line 1, sent as \"$A\" but received as nothing");
    EXPECT_EQ(messageOf(SameBytes("$A\r\n$B\r\n", "$A\r\n")),
              "received 8 bytes, sent 4; they first differ at byte 4, in line 2, sent as nothing but received as "
              "\"$B\"");
}

} // namespace
