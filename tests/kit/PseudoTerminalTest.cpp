#include "PseudoTerminal.h"
#include "PortReader.h"
#include "ReplayProcess.h"
#include "SameBytes.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

// Writes all of `bytes`, waiting for room whenever the port is full, as
// --fast does; a reader must be taking them.
void writeWaitingForRoom(PseudoTerminal& terminal, std::string_view bytes)
{
    const Clock::time_point deadline = Clock::now() + ReplayProcess::guard;
    while (!bytes.empty()) {
        bytes.remove_prefix(terminal.writeSome(bytes));
        pollfd writer {terminal.writerFd(), POLLOUT, 0};
        if (!bytes.empty() && (Clock::now() >= deadline || ::poll(&writer, 1, 1000) < 0)) {
            ADD_FAILURE() << bytes.size() << " bytes found no room";
            return;
        }
    }
}

// Asks until the terminal says the reader has taken everything.
void waitUntilTaken(PseudoTerminal& terminal)
{
    const Clock::time_point deadline = Clock::now() + ReplayProcess::guard;
    while (!terminal.readerHasTakenEverything()) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the reader never took everything";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// `count` distinguishable lines, each with CR LF.
std::string numberedLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "$GPTST," + std::to_string(i) + ",x*00\r\n";
    return lines;
}

TEST(PseudoTerminal, OffersACharacterDeviceAsItsPort)
{
    PseudoTerminal terminal;
    struct stat info { };
    ASSERT_EQ(::stat(terminal.portPath().c_str(), &info), 0) << terminal.portPath();
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(terminal.portPath().rfind("/dev/pts/", 0), 0u) << terminal.portPath();
}

TEST(PseudoTerminal, PassesEveryByteUnchanged)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.portPath());
    ASSERT_TRUE(reader.isOpen());
    const std::string bytes = everyByteValue() + "\r\n\r\r\n\n" + everyByteValue();
    writeAll(terminal, bytes);
    EXPECT_EQ(reader.read(bytes.size()), bytes);
}

TEST(PseudoTerminal, KeepsWorkingWhileNoReaderHasThePortOpen)
{
    PseudoTerminal terminal;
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
    EXPECT_TRUE(terminal.hasUnreadData()); // at once, though the kernel moves them later
    EXPECT_EQ(reader.read(8), "$GPRMC\r\n");
    EXPECT_FALSE(terminal.hasUnreadData());
}

TEST(PseudoTerminal, KnowsWhenAReaderHasTakenEverything)
{
    PseudoTerminal terminal;
    EXPECT_TRUE(terminal.readerHasTakenEverything()); // nothing written yet
    writeAll(terminal, "$GPRMC\r\n");
    EXPECT_FALSE(terminal.readerHasTakenEverything()); // nobody has the port open
    PortReader reader(terminal.portPath());
    EXPECT_FALSE(terminal.readerHasTakenEverything());
    EXPECT_EQ(reader.read(8), "$GPRMC\r\n");
    EXPECT_TRUE(terminal.readerHasTakenEverything());
}

TEST(PseudoTerminal, ClosingOnceTheReaderHasTakenEverythingLosesNothing)
{
    // Many times what the kernel holds for the port, so it keeps stopping
    // and restarting moving bytes to the port while the reader reads. Each
    // round closes the pair as soon as the reader is said to have taken
    // everything, as nmea-replay exits then: no byte may be missing.
    const std::string sent = numberedLines(6000);
    for (int round = 0; round < 100; ++round) {
        auto terminal = std::make_unique<PseudoTerminal>();
        PortReader reader(terminal->portPath());
        ASSERT_TRUE(reader.isOpen());
        std::string received;
        std::thread reading([&reader, &received] { received = reader.readToEnd(); });
        writeWaitingForRoom(*terminal, sent);
        waitUntilTaken(*terminal);
        terminal.reset(); // closes the pair: the reader's read ends
        reading.join();
        ASSERT_TRUE(sameBytes(received, sent)) << "in round " << round;
    }
}

TEST(PseudoTerminal, DiscardsWhatNoReaderTook)
{
    PseudoTerminal terminal;
    writeAll(terminal, "stale\r\n");
    ASSERT_TRUE(terminal.hasUnreadData());
    terminal.discardUnreadData();
    EXPECT_FALSE(terminal.hasUnreadData());
    writeAll(terminal, "fresh\r\n");
    PortReader reader(terminal.portPath());
    EXPECT_EQ(reader.read(7), "fresh\r\n");
}

TEST(PseudoTerminal, NeverBlocksWhenThePortIsFull)
{
    PseudoTerminal terminal;
    const std::string block(4096, 'x');
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t written = terminal.writeSome(block);
        total += written;
        if (written < block.size())
            break;
    }
    EXPECT_LT(total, 1000 * block.size());
    EXPECT_EQ(terminal.writeSome(block), 0u);
}

TEST(PseudoTerminal, ThrowsAwayWhatTheReaderSends)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.portPath());
    ASSERT_TRUE(reader.write("$PMTK,ignored\r\n"));
    pollfd writer {terminal.writerFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&writer, 1, 10000), 1);
    terminal.discardReaderOutput();
    writer.revents = 0;
    EXPECT_EQ(::poll(&writer, 1, 0), 0);
}

} // namespace
