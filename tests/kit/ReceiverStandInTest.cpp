#include "tools/kit/ReceiverStandIn.h"

#include "pipeline/NmeaChecksum.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/ReceiverTraffic.h"
#include "tools/kit/WaitUntil.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A program reading the port as a serial port: raw, at a speed it sets, with
// errors "ignored" but input checking off, as serial libraries set it.
class SerialReader {
public:
    SerialReader(const std::string& path, speed_t speed)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        SetSpeed(speed);
    }
    ~SerialReader() { ::close(fd_); }
    SerialReader(const SerialReader&) = delete;
    SerialReader& operator=(const SerialReader&) = delete;

    // Sets the port's speed and input flags, as a reader switching speed does.
    void SetSpeed(speed_t speed, tcflag_t extraInputFlags = 0)
    {
        termios settings {};
        ASSERT_EQ(::tcgetattr(fd_, &settings), 0);
        ::cfmakeraw(&settings);
        settings.c_iflag |= IGNPAR | extraInputFlags;
        ::cfsetspeed(&settings, speed);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &settings), 0);
    }

    // Reads until `count` bytes have come or the guard ran out.
    std::string Read(std::size_t count)
    {
        std::string text;
        const Clock::time_point deadline = Clock::now() + kTestGuard;
        char buffer[512];
        while (text.size() < count && Clock::now() < deadline) {
            pollfd port {fd_, POLLIN, 0};
            if (::poll(&port, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - text.size()));
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // Reads until `lines` line ends have come after the first one, or the guard ran out;
    // returns the whole lines after the first line end.
    std::vector<std::string> ReadWholeLines(std::size_t lines)
    {
        std::string text;
        std::vector<std::string> whole;
        const Clock::time_point deadline = Clock::now() + kTestGuard;
        while (whole.size() < lines && Clock::now() < deadline) {
            text += Read(1);
            const std::size_t first = text.find("\r\n");
            whole.clear();
            for (std::size_t start = first == std::string::npos ? text.size() : first + 2, end;
                 (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
                whole.push_back(text.substr(start, end - start));
        }
        return whole;
    }

private:
    int fd_;
};

std::size_t CountValidSentences(const std::string& received)
{
    std::size_t valid = 0;
    for (std::size_t dollar = received.find('$'); dollar != std::string::npos;
         dollar = received.find('$', dollar + 1)) {
        const std::size_t end = received.find_first_of("\r\n", dollar);
        if (end != std::string::npos && NmeaChecksum::IsValid(received.substr(dollar, end - dollar)))
            ++valid;
    }
    return valid;
}

const std::string& Traffic()
{
    static const std::string bytes = ReceiverTraffic(11).MakeStream(20'000).bytes;
    return bytes;
}

TEST(ReceiverStandIn, SeesTheSettingsTheReaderMadeOnThePort)
{
    ReceiverStandIn standIn(4800);
    EXPECT_EQ(standIn.ReaderSide().baud, 4800u); // the port starts at the receiver's speed
    SerialReader reader(standIn.Path(), B57600);
    reader.SetSpeed(B57600, INPCK | PARMRK);
    const UartLine::Receiver side = standIn.ReaderSide();
    EXPECT_EQ(side.baud, 57600u);
    EXPECT_TRUE(side.checkInput);
    EXPECT_TRUE(side.ignoreErrors);
    EXPECT_TRUE(side.markErrors);
    EXPECT_FALSE(side.ignoreBreak);
}

TEST(ReceiverStandIn, AReaderAtTheReceiversSpeedReadsTheExactText)
{
    ReceiverStandIn standIn(38400);
    standIn.StartSending(Traffic());
    ASSERT_TRUE(WaitUntil([&] { return standIn.Rounds() >= 1; }));
    SerialReader reader(standIn.Path(), B38400);
    const std::vector<std::string> lines = reader.ReadWholeLines(40);
    ASSERT_GE(lines.size(), 40u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(NmeaChecksum::IsValid(line)) << line;
        EXPECT_NE(Traffic().find(line + "\r\n"), std::string::npos) << line;
    }
}

// The reader comes after the receiver has talked for a while: nothing sent
// before, at the port's first speed, may reach it as text.
TEST(ReceiverStandIn, AReaderAtAnotherSpeedReadsOnlyGarbage)
{
    ReceiverStandIn standIn(38400);
    standIn.StartSending(Traffic());
    ASSERT_TRUE(WaitUntil([&] { return standIn.Rounds() >= 1; }));
    SerialReader reader(standIn.Path(), B4800);
    const std::string received = reader.Read(300);
    EXPECT_EQ(received.size(), 300u);
    EXPECT_EQ(CountValidSentences(received), 0u);
    EXPECT_EQ(received.find("$GP"), std::string::npos);
}

TEST(ReceiverStandIn, FollowsAReaderThatChangesSpeedWithoutReopening)
{
    ReceiverStandIn standIn(9600);
    standIn.StartSending(Traffic());
    SerialReader reader(standIn.Path(), B115200);
    const std::string wrong = reader.Read(600);
    EXPECT_EQ(CountValidSentences(wrong), 0u);
    reader.SetSpeed(B9600);
    const std::vector<std::string> lines = reader.ReadWholeLines(20);
    ASSERT_GE(lines.size(), 20u);
    // What the port held from before the change is dropped with it; from the
    // first whole line on, everything is text.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(NmeaChecksum::IsValid(lines[i])) << lines[i];
}

} // namespace
