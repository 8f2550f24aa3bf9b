#include "tools/kit/UartLine.h"

#include "pipeline/NmeaChecksum.h"
#include "tools/kit/ReceiverTraffic.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const unsigned long kSpeeds[] = {4800, 9600, 19200, 38400, 57600, 115200};

UartLine::Receiver At(unsigned long baud)
{
    UartLine::Receiver receiver;
    receiver.baud = baud;
    return receiver;
}

// How a serial port opened for NMEA is set on Linux: errors "ignored", but
// without input checking, so that a framing error passes as the byte sampled.
UartLine::Receiver AsSerialPortsAre(unsigned long baud)
{
    UartLine::Receiver receiver = At(baud);
    receiver.ignoreErrors = true;
    return receiver;
}

std::string EveryByteValue()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// A few thousand sentences as a receiver sends them.
const std::string& Traffic()
{
    static const std::string bytes = ReceiverTraffic(7).MakeStream(240'000).bytes;
    return bytes;
}

// The sentences in `received` that carry a valid checksum: every "$" up to
// the next line end, wherever it starts.
std::vector<std::string> ValidSentences(const std::string& received)
{
    std::vector<std::string> valid;
    for (std::size_t dollar = received.find('$'); dollar != std::string::npos;
         dollar = received.find('$', dollar + 1)) {
        const std::size_t end = received.find_first_of("\r\n", dollar);
        if (end == std::string::npos)
            break;
        const std::string sentence = received.substr(dollar, end - dollar);
        if (NmeaChecksum::IsValid(sentence))
            valid.push_back(sentence);
    }
    return valid;
}

TEST(UartLine, TheSameSpeedCarriesEveryByteExactly)
{
    for (const unsigned long baud : kSpeeds) {
        const std::string bytes = EveryByteValue() + Traffic().substr(0, 2000);
        EXPECT_EQ(UartLine::Carry(bytes, baud, At(baud)), bytes) << baud;
    }
}

TEST(UartLine, TheSameSpeedCarriesTheTextWithIdleGapsBetweenBytes)
{
    UartLine line(9600, At(9600));
    const std::string text = "$GPRMC,123519,A,4807.038,N*6A\r\n";
    for (std::size_t i = 0; i < text.size(); ++i) {
        line.Idle(i % 7); // from none to most of a character time
        line.Send(text.substr(i, 1));
    }
    line.Settle();
    EXPECT_EQ(line.Take(), text);
}

TEST(UartLine, SendingInPiecesGivesWhatSendingAtOnceGives)
{
    const std::string bytes = Traffic().substr(0, 3000);
    for (const auto& [from, to] : {std::pair {4800ul, 115200ul}, {115200ul, 4800ul}, {9600ul, 57600ul}}) {
        UartLine line(from, AsSerialPortsAre(to));
        std::string received;
        for (std::size_t at = 0; at < bytes.size(); at += 13) {
            line.Send(bytes.substr(at, 13));
            received += line.Take();
        }
        line.Settle();
        received += line.Take();
        EXPECT_EQ(received, UartLine::Carry(bytes, from, AsSerialPortsAre(to))) << from << " to " << to;
    }
}

struct BitCase {
    std::string name;
    unsigned long from;
    UartLine::Receiver receiver;
    std::string sent;
    std::string received;
};

UartLine::Receiver With(unsigned long baud, bool checkInput, bool ignoreErrors, bool markErrors)
{
    UartLine::Receiver receiver = At(baud);
    receiver.checkInput = checkInput;
    receiver.ignoreErrors = ignoreErrors;
    receiver.markErrors = markErrors;
    return receiver;
}

UartLine::Receiver Breaks(unsigned long baud, bool ignoreBreak, bool breakInterrupts, bool markErrors)
{
    UartLine::Receiver receiver = At(baud);
    receiver.ignoreBreak = ignoreBreak;
    receiver.breakInterrupts = breakInterrupts;
    receiver.markErrors = markErrors;
    return receiver;
}

void PrintTo(const BitCase& c, std::ostream* out)
{
    *out << c.name;
}

class UartLineBits : public ::testing::TestWithParam<BitCase> { };

// Worked out bit by bit. At twice the speed the receiver samples each sender
// bit twice; at half the speed it samples every other one.
TEST_P(UartLineBits, ReceiveWhatTheSamplesSay)
{
    const BitCase& c = GetParam();
    EXPECT_EQ(UartLine::Carry(c.sent, c.from, c.receiver), c.received);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, UartLineBits,
    ::testing::Values(
        // 0xFF: only the start bit is low, as long as two of the receiver's bits.
        BitCase {"AllOnesAtTwiceTheSpeedLoseBitZero", 4800, At(9600), "\xFF"s, "\xFE"s},
        // 'U' (bits 1010 1010): every sample falls on a high bit, so no start bit holds.
        BitCase {"AlternatingBitsAtHalfTheSpeedAreNoise", 9600, At(4800), "U", ""},
        // 0x00: low for nine sender bits, longer than a whole character: a break.
        BitCase {"ZeroAtTwiceTheSpeedIsABreak", 4800, At(9600), "\0"s, "\0"s},
        BitCase {"BreakIsMarkedWithParmrk", 4800, Breaks(9600, false, false, true), "\0"s, "\377\0\0"s},
        BitCase {"BreakIsDroppedWithIgnbrk", 4800, Breaks(9600, true, false, true), "\0"s, ""},
        BitCase {"BreakInterruptsWithBrkint", 4800, Breaks(9600, false, true, false), "\0"s, ""},
        // 0x01: the receiver's stop bit falls on data bit 3, low: a framing
        // error sampled as 0x06; the low stop bit starts a character 0x00.
        BitCase {"FramingErrorPassesAsSampledWithoutInpck", 4800, With(9600, false, false, false), "\x01"s, "\x06\0"s},
        BitCase {"FramingErrorPassesAsSampledWithIgnparAlone", 4800, With(9600, false, true, false), "\x01"s,
                 "\x06\0"s},
        BitCase {"FramingErrorReadsAsNulWithInpck", 4800, With(9600, true, false, false), "\x01"s, "\0\0"s},
        BitCase {"FramingErrorIsDroppedWithInpckAndIgnpar", 4800, With(9600, true, true, false), "\x01"s, "\0"s},
        BitCase {"FramingErrorIsMarkedWithInpckAndParmrk", 4800, With(9600, true, false, true), "\x01"s,
                 "\377\0\x06\0"s}),
    [](const ::testing::TestParamInfo<BitCase>& info) { return info.param.name; });

struct SpeedPair {
    unsigned long from;
    unsigned long to;
};

class WrongSpeed : public ::testing::TestWithParam<SpeedPair> { };

// A receiver at the wrong speed gets bytes, but never a sentence that checks out.
TEST_P(WrongSpeed, GivesBytesButNoValidSentence)
{
    const auto [from, to] = GetParam();
    const std::string received = UartLine::Carry(Traffic(), from, AsSerialPortsAre(to));
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(ValidSentences(received), std::vector<std::string> {});
}

std::vector<SpeedPair> EveryWrongPair()
{
    std::vector<SpeedPair> pairs;
    for (const unsigned long from : kSpeeds) {
        for (const unsigned long to : kSpeeds) {
            if (from != to)
                pairs.push_back({from, to});
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(Table, WrongSpeed, ::testing::ValuesIn(EveryWrongPair()),
                         [](const ::testing::TestParamInfo<SpeedPair>& info) {
                             return "Sent" + std::to_string(info.param.from) + "Read" + std::to_string(info.param.to);
                         });

TEST(UartLine, TheTrafficHoldsThousandsOfValidSentences)
{
    // Guards the test above against traffic that would pass it trivially.
    EXPECT_GT(ValidSentences(Traffic()).size(), 2500u);
}

} // namespace
