// Lines for a reader that may stop reading: whoever hands a line over never
// waits for it, a line that finds no room is dropped, and the log says how
// many went missing, where they went missing.
#include "comm/LogWriter.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t kRoom = 10; // lines that may wait

std::string Note(std::size_t count)
{
    return "dropped " + std::to_string(count) + "\n";
}

std::string Numbered(int number)
{
    return "line " + std::to_string(number) + "\n";
}

// What came through, read back: the numbered lines in the order they came,
// and for each, how many lines the notes before it said were dropped.
struct Arrival {
    int number;
    std::size_t toldDropped;
};

struct Reading {
    std::vector<Arrival> arrivals;
    std::size_t toldAfterLast = 0; // dropped lines told after the last line that came
    bool unknownLine = false;

    // Lines that came plus lines told dropped.
    std::size_t Accounted() const { return arrivals.size() + toldAfterLast + ToldBefore(); }

    std::size_t ToldBefore() const
    {
        std::size_t told = 0;
        for (const Arrival& arrival : arrivals)
            told += arrival.toldDropped;
        return told;
    }
};

Reading Read(const std::string& text)
{
    Reading reading;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("line ")) {
            reading.arrivals.push_back({std::stoi(line.substr(5)), reading.toldAfterLast});
            reading.toldAfterLast = 0;
        } else if (line.starts_with("dropped ")) {
            reading.toldAfterLast += std::stoul(line.substr(8));
        } else {
            reading.unknownLine = true;
        }
    }
    return reading;
}

// Writes lines `from` to `to` (not included) through `writer` on a thread of
// their own; true if every Write returned while `pipe` was not read.
bool WriteWithoutReader(LogWriter& writer, StalledPipe& pipe, int from, int to)
{
    pipe.StopReading();
    std::future<void> writes = std::async(std::launch::async, [&writer, from, to] {
        for (int number = from; number < to; ++number)
            writer.Write(Numbered(number));
    });
    const bool returned = writes.wait_for(kTestGuard) == std::future_status::ready;
    pipe.ReadAgain();
    WaitUntil([&] { // a Write that hangs ends once the pipe is read
        pipe.Drain();
        return writes.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return returned;
}

// Every line written either came, in order, or was told dropped by notes
// just before the next line that came, or after the last one: none is lost
// silently, whatever the reader did.
TEST(LogWriterTest, EveryLineComesOrIsToldDroppedWhereItWentMissing)
{
    StalledPipe pipe;
    LogWriter writer(pipe.WriteFd(), Note, kRoom);
    constexpr int kRounds = 3;
    constexpr int kPerRound = 100;
    for (int round = 0; round < kRounds; ++round) {
        EXPECT_TRUE(WriteWithoutReader(writer, pipe, round * kPerRound, (round + 1) * kPerRound))
            << "a Write waited for the reader in round " << round;
        ASSERT_TRUE(WaitUntil(
            [&] {
                pipe.Drain();
                return Read(pipe.Text()).Accounted() >= static_cast<std::size_t>((round + 1) * kPerRound);
            },
            kTestGuard))
            << pipe.Text();
    }

    const Reading reading = Read(pipe.Text());
    EXPECT_FALSE(reading.unknownLine) << pipe.Text();
    EXPECT_EQ(reading.Accounted(), static_cast<std::size_t>(kRounds * kPerRound)) << pipe.Text();
    EXPECT_GT(reading.ToldBefore() + reading.toldAfterLast, 0U) << "nothing was dropped: the test proves nothing";
    int expected = 0;
    for (const Arrival& arrival : reading.arrivals) {
        EXPECT_EQ(static_cast<std::size_t>(arrival.number - expected), arrival.toldDropped)
            << "before line " << arrival.number;
        expected = arrival.number + 1;
    }
    EXPECT_EQ(static_cast<std::size_t>(kRounds * kPerRound - expected), reading.toldAfterLast);
}

// At the end, what waits is written when the reader takes it.
TEST(LogWriterTest, FinishWritesWhatWaits)
{
    StalledPipe pipe;
    LogWriter writer(pipe.WriteFd(), Note, kRoom);
    for (int number = 0; number < 3; ++number)
        writer.Write(Numbered(number));
    std::future<bool> finished
        = std::async(std::launch::async, [&writer] { return writer.Finish(std::chrono::milliseconds(kTestGuard)); });
    EXPECT_TRUE(WaitUntil(
        [&] {
            pipe.Drain();
            return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        kTestGuard));
    EXPECT_TRUE(finished.get());
    pipe.Drain();
    EXPECT_EQ(pipe.Text(), "line 0\nline 1\nline 2\n");
}

// A reader that takes nothing does not hold up the end: Finish gives up.
TEST(LogWriterTest, FinishGivesUpOnAReaderThatTakesNothing)
{
    StalledPipe pipe;
    LogWriter writer(pipe.WriteFd(), Note, kRoom);
    pipe.StopReading();
    writer.Write(Numbered(0));
    std::future<bool> finished
        = std::async(std::launch::async, [&writer] { return writer.Finish(std::chrono::milliseconds(100)); });
    const bool returned = finished.wait_for(kTestGuard) == std::future_status::ready;
    pipe.ReadAgain();
    EXPECT_TRUE(WaitUntil([&] {
        pipe.Drain();
        return pipe.Text() == Numbered(0);
    })) << pipe.Text();
    ASSERT_TRUE(returned) << "Finish waited for the reader";
    EXPECT_FALSE(finished.get());
}

} // namespace
