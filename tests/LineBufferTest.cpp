/*
 * Tests LineBuffer: it keeps every byte of one line in arrival order, up to kCapacity bytes. One
 * more byte empties the text and sets Overflowed, and that state lasts until Clear.
 */
#include "pipeline/LineBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void AppendAll(LineBuffer& buffer, const std::string& text)
{
    for (const char c : text)
        buffer.Append(c);
}

TEST(LineBufferTest, KeepsEveryByteInArrivalOrder)
{
    LineBuffer buffer;
    // A length of 13 keeps the embedded NUL and also the literal's closing NUL, so the buffer has
    // to store zero bytes and high bytes exactly as they come.
    const std::string bytes("$GP\0RMC\xff\x80 ,*", 13);
    AppendAll(buffer, bytes);
    EXPECT_EQ(buffer.Text(), bytes);
    EXPECT_FALSE(buffer.Overflowed());
    buffer.Clear();
    EXPECT_TRUE(buffer.Text().empty());
}

TEST(LineBufferTest, LineAtCapacityIsKeptWhole)
{
    LineBuffer buffer;
    // Exactly kCapacity bytes is the boundary case that still fits.
    AppendAll(buffer, std::string(LineBuffer::kCapacity, 'a'));
    EXPECT_FALSE(buffer.Overflowed());
    EXPECT_EQ(buffer.Text().size(), LineBuffer::kCapacity);
}

TEST(LineBufferTest, LongerLineIsDroppedWholeUntilCleared)
{
    LineBuffer buffer;
    AppendAll(buffer, std::string(LineBuffer::kCapacity, 'a'));
    // The first byte past capacity drops the whole line, including the kCapacity bytes that were
    // already kept.
    AppendAll(buffer, "$GPRMC,tail");
    EXPECT_TRUE(buffer.Overflowed());
    EXPECT_TRUE(buffer.Text().empty()) << "an overflowed line keeps none of its characters";

    buffer.Clear();
    AppendAll(buffer, "$GPRMC,next");
    EXPECT_FALSE(buffer.Overflowed());
    EXPECT_EQ(buffer.Text(), "$GPRMC,next");
}

} // namespace
