#include "tools/kit/PseudoTerminal.h"

#include "tests/support/PortReader.h"
#include "tests/support/SameBytes.h"
#include "tests/support/TestGuard.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string EveryByteValue()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// Writes all of `bytes`, which must fit into the port's buffer.
void WriteAll(PseudoTerminal& terminal, std::string_view bytes)
{
    ASSERT_EQ(terminal.WriteSome(bytes), bytes.size());
}

// Writes all of `bytes`, waiting for room whenever the port is full, as
// --fast does; a reader must be taking them.
void WriteWaitingForRoom(PseudoTerminal& terminal, std::string_view bytes)
{
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    while (!bytes.empty()) {
        bytes.remove_prefix(terminal.WriteSome(bytes));
        pollfd writer {terminal.WriterFd(), POLLOUT, 0};
        if (!bytes.empty() && (Clock::now() >= deadline || ::poll(&writer, 1, 1000) < 0)) {
            ADD_FAILURE() << bytes.size() << " bytes found no room";
            return;
        }
    }
}

// Asks until the terminal says the reader has taken everything.
void WaitUntilTaken(PseudoTerminal& terminal)
{
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    while (!terminal.ReaderHasTakenEverything()) {
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the reader never took everything";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// `count` distinguishable lines, each with CR LF.
std::string NumberedLines(int count)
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
    ASSERT_EQ(::stat(terminal.Path().c_str(), &info), 0) << terminal.Path();
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(terminal.Path().rfind("/dev/pts/", 0), 0u) << terminal.Path();
}

TEST(PseudoTerminal, PassesEveryByteUnchanged)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    ASSERT_TRUE(reader.IsOpen());
    const std::string bytes = EveryByteValue() + "\r\n\r\r\n\n" + EveryByteValue();
    WriteAll(terminal, bytes);
    EXPECT_EQ(reader.Read(bytes.size()), bytes);
}

TEST(PseudoTerminal, KeepsWorkingWhileNoReaderHasThePortOpen)
{
    PseudoTerminal terminal;
    WriteAll(terminal, "before anyone came\r\n");
    {
        PortReader first(terminal.Path());
        EXPECT_EQ(first.Read(20), "before anyone came\r\n");
    }
    // The reader has closed the port, as mmhook's Stop does: writing must go on.
    WriteAll(terminal, "while closed\r\n");
    PortReader second(terminal.Path());
    EXPECT_EQ(second.Read(14), "while closed\r\n");
    WriteAll(terminal, "after Go\r\n");
    EXPECT_EQ(second.Read(10), "after Go\r\n");
}

TEST(PseudoTerminal, KnowsWhetherWrittenBytesStillWaitForAReader)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    EXPECT_FALSE(terminal.HasUnreadData());
    WriteAll(terminal, "$GPRMC\r\n");
    EXPECT_TRUE(terminal.HasUnreadData()); // at once, though the kernel moves them later
    EXPECT_EQ(reader.Read(8), "$GPRMC\r\n");
    EXPECT_FALSE(terminal.HasUnreadData());
}

TEST(PseudoTerminal, KnowsWhenAReaderHasTakenEverything)
{
    PseudoTerminal terminal;
    EXPECT_TRUE(terminal.ReaderHasTakenEverything()); // nothing written yet
    WriteAll(terminal, "$GPRMC\r\n");
    EXPECT_FALSE(terminal.ReaderHasTakenEverything()); // nobody has the port open
    PortReader reader(terminal.Path());
    EXPECT_FALSE(terminal.ReaderHasTakenEverything());
    EXPECT_EQ(reader.Read(8), "$GPRMC\r\n");
    EXPECT_TRUE(terminal.ReaderHasTakenEverything());
}

TEST(PseudoTerminal, ClosingOnceTheReaderHasTakenEverythingLosesNothing)
{
    // Many times what the kernel holds for the port, so it keeps stopping
    // and restarting moving bytes to the port while the reader reads. Each
    // round closes the pair as soon as the reader is said to have taken
    // everything, as nmea-replay exits then: no byte may be missing.
    const std::string sent = NumberedLines(6000);
    for (int round = 0; round < 100; ++round) {
        auto terminal = std::make_unique<PseudoTerminal>();
        PortReader reader(terminal->Path());
        ASSERT_TRUE(reader.IsOpen());
        std::string received;
        std::thread reading([&reader, &received] { received = reader.ReadToEnd(); });
        WriteWaitingForRoom(*terminal, sent);
        WaitUntilTaken(*terminal);
        terminal.reset(); // closes the pair: the reader's read ends
        reading.join();
        ASSERT_TRUE(SameBytes(received, sent)) << "in round " << round;
    }
}

TEST(PseudoTerminal, DiscardsWhatNoReaderTook)
{
    PseudoTerminal terminal;
    WriteAll(terminal, "stale\r\n");
    ASSERT_TRUE(terminal.HasUnreadData());
    terminal.DiscardUnreadData();
    EXPECT_FALSE(terminal.HasUnreadData());
    WriteAll(terminal, "fresh\r\n");
    PortReader reader(terminal.Path());
    EXPECT_EQ(reader.Read(7), "fresh\r\n");
}

TEST(PseudoTerminal, NeverBlocksWhenThePortIsFull)
{
    PseudoTerminal terminal;
    const std::string block(4096, 'x');
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t written = terminal.WriteSome(block);
        total += written;
        if (written < block.size())
            break;
    }
    EXPECT_LT(total, 1000 * block.size());
    EXPECT_EQ(terminal.WriteSome(block), 0u);
}

TEST(PseudoTerminal, ThrowsAwayWhatTheReaderSends)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    ASSERT_TRUE(reader.Write("$PMTK,ignored\r\n"));
    pollfd writer {terminal.WriterFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&writer, 1, 10000), 1);
    terminal.DiscardReaderOutput();
    writer.revents = 0;
    EXPECT_EQ(::poll(&writer, 1, 0), 0);
}

TEST(PseudoTerminal, WriteWaitsForRoomUntilEverythingWent)
{
    // Far more than the kernel holds for the port: Write must wait for the
    // reader instead of dropping or failing.
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    ASSERT_TRUE(reader.IsOpen());
    const std::string sent = NumberedLines(20000);
    std::string received;
    std::thread reading([&reader, &received, &sent] { received = reader.Read(sent.size()); });
    terminal.Write(sent);
    reading.join();
    EXPECT_TRUE(SameBytes(received, sent));
}

TEST(PseudoTerminal, TryWriteGivesUpOnAFullPortAndSaysSo)
{
    PseudoTerminal terminal;
    const std::string block(4096, 'x');
    std::size_t written = 0;
    for (int i = 0; i < 1000 && (written = terminal.TryWrite(block)) == block.size(); ++i) { }
    EXPECT_LT(written, block.size()); // within the loop's bound: it returned instead of blocking
    PortReader reader(terminal.Path());
    EXPECT_EQ(reader.Read(4096), block); // the reader makes room again
    EXPECT_GT(terminal.TryWrite("x"), 0u);
}

TEST(PseudoTerminal, ClosingTheWritingSideIsADeviceUnpluggedToTheReader)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    ASSERT_TRUE(reader.IsOpen());
    terminal.WriteSome("last\r\n");
    terminal.CloseMaster();
    EXPECT_EQ(terminal.WriterFd(), -1);
    // ReadToEnd returns once the reader's read fails (EIO) or ends: the
    // device is gone. Bytes written before may or may not have arrived.
    const std::string rest = reader.ReadToEnd();
    EXPECT_TRUE(rest.empty() || rest == "last\r\n") << rest;
    EXPECT_FALSE(reader.Reopen() && reader.Write("x"));
}

TEST(PseudoTerminal, KeepsThePortWhileTheWritingSideIsOpenEvenWithoutItsOwnHold)
{
    PseudoTerminal terminal;
    PortReader reader(terminal.Path());
    terminal.CloseSlave(); // the reader's descriptor keeps the port up now
    WriteAll(terminal, "$GPRMC\r\n");
    EXPECT_EQ(reader.Read(8), "$GPRMC\r\n");
}

} // namespace
