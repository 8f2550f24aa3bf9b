/*
 * Checks PseudoTerminal, which owns the writer side of a pseudo-terminal and offers its /dev/pts
 * device as the port a program opens. PortReader opens that port the way a consumer would. The
 * tests feed bytes through writeSome and read them back through PortReader. They also check that
 * the writer copes with no reader at all, can tell whether written bytes are still pending and
 * drop them, never blocks when the buffer fills, and can throw away what the reader sends back
 * through writerFd.
 */
#include "PortReader.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

namespace {

// All 256 byte values in order, to show that no byte is translated or swallowed by the terminal's
// line settings.
std::string everyByteValue()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// Writes all of `bytes`, which must fit into the port's buffer.
void writeAll(PseudoTerminal& terminal, std::string_view bytes)
{
    ASSERT_EQ(terminal.writeSome(bytes), bytes.size());
}

TEST(PseudoTerminal, OffersACharacterDeviceAsItsPort)
{
    PseudoTerminal terminal;
    struct stat info {};
    ASSERT_EQ(::stat(terminal.portPath().c_str(), &info), 0) << terminal.portPath();
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(terminal.portPath().rfind("/dev/pts/", 0), 0u) << terminal.portPath();
}

TEST(PseudoTerminal, PassesEveryByteUnchanged)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.portPath());
    ASSERT_TRUE(reader.isOpen());
    // Bare CR, bare LF and mixed CR LF runs would be altered by a terminal that mapped line ends,
    // so they sit between two full byte ranges.
    const std::string bytes = everyByteValue() + "\r\n\r\r\n\n" + everyByteValue();
    writeAll(terminal, bytes);
    EXPECT_EQ(reader.read(bytes.size()), bytes);
}

TEST(PseudoTerminal, KeepsWorkingWhileNoReaderHasThePortOpen)
{
    PseudoTerminal terminal;
    // Written while no reader has the port open; the bytes must wait for the first reader.
    writeAll(terminal, "before anyone came\r\n");
    {
        PortReader first(terminal.portPath());
        EXPECT_EQ(first.read(20), "before anyone came\r\n");
    }
    // The reader has closed the port, as mmhook's Stop does: writing must go on.
    writeAll(terminal, "while closed\r\n");
    PortReader second(terminal.portPath());
    EXPECT_EQ(second.read(14), "while closed\r\n");
    writeAll(terminal, "after Go\r\n");
    EXPECT_EQ(second.read(10), "after Go\r\n");
}

TEST(PseudoTerminal, KnowsWhetherWrittenBytesStillWaitForAReader)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.portPath());
    EXPECT_FALSE(terminal.hasUnreadData());
    writeAll(terminal, "$GPRMC\r\n");
    // Unread data shows on the writer side at once, though the kernel moves it to the reader
    // later.
    EXPECT_TRUE(terminal.hasUnreadData());  // at once, though the kernel moves them later
    EXPECT_EQ(reader.read(8), "$GPRMC\r\n");
    EXPECT_FALSE(terminal.hasUnreadData());
}

TEST(PseudoTerminal, DiscardsWhatNoReaderTook)
{
    PseudoTerminal terminal;
    writeAll(terminal, "stale\r\n");
    ASSERT_TRUE(terminal.hasUnreadData());
    // Drops the pending "stale" bytes, so the later reader sees only "fresh".
    terminal.discardUnreadData();
    EXPECT_FALSE(terminal.hasUnreadData());
    writeAll(terminal, "fresh\r\n");
    PortReader reader(terminal.portPath());
    EXPECT_EQ(reader.read(7), "fresh\r\n");
}

TEST(PseudoTerminal, NeverBlocksWhenThePortIsFull)
{
    PseudoTerminal terminal;
    // Writes 4 KiB blocks until one is cut short, which shows the buffer is full. The cap of 1000
    // blocks keeps the loop finite if it never fills.
    const std::string block(4096, 'x');
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t written = terminal.writeSome(block);
        total += written;
        if (written < block.size())
            break;
    }
    EXPECT_LT(total, 1000 * block.size());
    // With the buffer full, writeSome returns 0 at once instead of blocking.
    EXPECT_EQ(terminal.writeSome(block), 0u);
}

TEST(PseudoTerminal, ThrowsAwayWhatTheReaderSends)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.portPath());
    ASSERT_TRUE(reader.write("$PMTK,ignored\r\n"));
    pollfd writer{terminal.writerFd(), POLLIN, 0};
    // Waits up to 10 s for the reader's bytes to reach the writer side before discarding them.
    ASSERT_EQ(::poll(&writer, 1, 10000), 1);
    terminal.discardReaderOutput();
    writer.revents = 0;
    // A zero-timeout poll that finds nothing shows that discardReaderOutput emptied the writer
    // side.
    EXPECT_EQ(::poll(&writer, 1, 0), 0);
}

}  // namespace
