// Hostile input into the running program: whatever arrives on the port, the
// program stays up, its memory stays bounded, nothing but a whole line that
// contains "$GPRMC" is handed off, and the first good sentence after the
// garbage reaches mmfile.dat exactly.
#include "pipeline/LineBuffer.h"
#include "pipeline/NmeaChecksum.h"
#include "tests/reliability/support/HandoffTally.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/ResidentSampler.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>

namespace {

using ::testing::IsEmpty;

constexpr int kGuardMs = 60000; // a guard against hangs, never a speed requirement

// How far the program's resident memory may rise above what it holds after
// its first sentence. A buffer that kept an unterminated line would pass this
// many times over on the largest case; the real program stays within a few
// MiB of its start (the serial layer's and the line's fixed buffers).
constexpr long kGrowthBoundKiB = 32 * 1024;

// What a case can do against the running program.
struct Session {
    TerminalFeed& feed;
    TempFolder& folder;

    bool Send(std::string_view bytes) { return feed.Send(bytes); }

    // Sends `bytes` `times` times over.
    bool Repeat(const std::string& bytes, std::size_t times)
    {
        for (std::size_t i = 0; i < times; ++i) {
            if (!feed.Send(bytes))
                return false;
        }
        return true;
    }

    // Waits until mmfile.dat holds exactly `line` and its CR LF.
    bool HandedOff(const std::string& line)
    {
        const std::string expected = line + "\r\n";
        return WaitUntil([&] { return folder.Read("mmfile.dat") == expected; });
    }
};

struct HostileCase {
    const char* name;
    // Sends the garbage; false if the program went away or an expected
    // hand-off did not come.
    std::function<bool(Session&)> send;
    // How many hand-offs the garbage itself should cause.
    long handoffs;
};

void PrintTo(const HostileCase& hostile, std::ostream* out)
{
    *out << hostile.name;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed, const std::function<char(std::uint8_t)>& shape)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = shape(static_cast<std::uint8_t>(byte(generator)));
    return bytes;
}

const HostileCase kCases[] = {
    {"RandomBytes",
     [](Session& s) {
         // Any byte at all, line ends included; "$" is kept out so no line can
         // by chance hold the tag.
         const std::string noise = RandomBytes(1 << 20, 1, [](std::uint8_t b) { return b == '$' ? '#' : char(b); });
         return s.Repeat(noise, 8);
     },
     0},
    {"NulAndHighBitBytes",
     [](Session& s) {
         const std::string noise = RandomBytes(1 << 20, 2, [](std::uint8_t b) { return b < 0x80 ? '\0' : char(b); });
         // A sentence carrying NUL and high-bit bytes is still a line with the
         // tag: it is handed off byte for byte.
         const std::string odd = NmeaChecksum::Frame(std::string("GPRMC,\0\x80\xff,A", 11));
         return s.Repeat(noise, 4) && s.Send("\r\n" + odd + "\r\n") && s.HandedOff(odd);
     },
     1},
    {"HundredMebibyteLineWithoutTerminator",
     [](Session& s) {
         // It starts like a sentence, so keeping any part of it would hand off
         // a corrupt position; the whole line must be dropped.
         return s.Send("$GPRMC,") && s.Repeat(std::string(1 << 20, 'A'), 100) && s.Send("*00");
     },
     0},
    {"MillionTerminatorsInARow",
     [](Session& s) { return s.Repeat(std::string(1000, '\r') + std::string(1000, '\n'), 500); }, 0},
    {"RmcSplitAcrossManyReads",
     [](Session& s) {
         const std::string split = NumberedSentences::Rmc(5);
         return s.Send("noise without end") && s.Send("\r\n") && s.feed.SendOneByOne(split + "\r\n")
             && s.HandedOff(split);
     },
     1},
    {"SentencesFarLongerThanNmeaAllows",
     [](Session& s) {
         // Up to the line buffer's capacity a line is handed off whole, not cut;
         // beyond it, it is noise and dropped whole.
         bool ok = true;
         for (const std::size_t length : {std::size_t(83), std::size_t(4096), LineBuffer::kCapacity}) {
             const std::string line = "$GPRMC," + std::string(length - 7, 'L');
             ok = ok && s.Send(line + "\r\n") && s.HandedOff(line);
         }
         for (const std::size_t length : {LineBuffer::kCapacity + 1, std::size_t(3) << 20})
             ok = ok && s.Send("$GPRMC," + std::string(length - 7, 'X') + "\r\n");
         return ok;
     },
     3},
};

class HostileInputTest : public ::testing::TestWithParam<HostileCase> { };

TEST_P(HostileInputTest, StaysUpBoundedAndHandsOffTheNextGoodSentenceExactly)
{
    PseudoTerminal terminal;
    TempFolder folder;
    HandoffTally watch(folder.Path());
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);
    Session session {feed, folder};

    const std::string first = NumberedSentences::Rmc(1);
    ASSERT_TRUE(session.Send(first + "\r\n") && session.HandedOff(first)) << program.Log();
    const long startKiB = program.ResidentKiB();
    long peakKiB = 0;
    {
        ResidentSampler sampler(program.Pid());
        ASSERT_TRUE(GetParam().send(session)) << "the program went away or a hand-off did not come\n" << program.Log();
        const std::string good = NumberedSentences::Rmc(2);
        ASSERT_TRUE(session.Send("\r\n" + good + "\r\n") && session.HandedOff(good)) << program.Log();
        peakKiB = sampler.PeakKiB();
    }
    EXPECT_TRUE(WaitUntil([&] { return watch.Handoffs() >= GetParam().handoffs + 2; }));
    EXPECT_EQ(watch.Handoffs(), GetParam().handoffs + 2) << "only whole lines with the tag are handed off";
    EXPECT_FALSE(watch.Overflowed());
    EXPECT_LT(peakKiB - startKiB, kGrowthBoundKiB)
        << "resident memory went from " << startKiB << " KiB to a peak of " << peakKiB << " KiB";
    RecordProperty("ResidentStartKiB", std::to_string(startKiB));
    RecordProperty("ResidentPeakKiB", std::to_string(peakKiB));

    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_THAT(folder.Names(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Garbage, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
