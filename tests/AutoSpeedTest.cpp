// The automatic line speed on a real serial stack: a pseudo-terminal with a
// receiver that talks at one speed only, read by the serial component at an
// automatic speed, one character per notification as the line assembler reads.
#include "comm/CommPort.h"
#include "comm/SpeedHunt.h"
#include "tests/support/FixedSpeedReceiver.h"
#include "tests/support/SameBytes.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/ReceiverStandIn.h"
#include "tools/kit/ReceiverTraffic.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A full round of the hunt and then some: a guard against hangs, never a speed requirement.
constexpr int kGuardMs = 90000;

class AutoSpeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetLineSpeed(LineSpeed::Automatic());
        port.SetInputLen(1);
        port.SetRThreshold(1);
        port.SetOnComm([this] {
            if (port.InBufferCount() > 0)
                received += port.Input();
        });
        QObject::connect(&port, &CommPort::SpeedHunting, &port, [this](int baud, bool heard) {
            hunting.push_back(baud);
            heardAt.push_back(heard);
            changes.push_back(std::chrono::steady_clock::now());
        });
        QObject::connect(&port, &CommPort::SpeedHuntRoundEnded, &port,
                         [this](bool heard) { roundsEnded.push_back(heard); });
        QObject::connect(&port, &CommPort::SpeedLocked, &port, [this](int baud) {
            locked.push_back(baud);
            receivedAtLock = received;
        });
    }

    void OpenOn(const std::string& path)
    {
        port.SetPortName(QString::fromStdString(path));
        port.SetPortOpen(true);
    }

    CommPort port;
    std::string received;
    std::string receivedAtLock;
    std::vector<int> hunting;
    std::vector<bool> heardAt;
    std::vector<std::chrono::steady_clock::time_point> changes;
    std::vector<bool> roundsEnded;
    std::vector<int> locked;
};

// What a receiver sending `stream` round and round puts on the line from
// where `received` starts, as long as `received`: found by the first RMC
// sentence received, which is unique in the stream.
std::string StreamAsReceived(const std::string& stream, const std::string& received)
{
    const std::size_t rmc = received.find("$GPRMC");
    if (rmc == std::string::npos)
        return {};
    const std::string sentence = received.substr(rmc, received.find('\n', rmc) + 1 - rmc);
    const std::size_t at = stream.find(sentence);
    if (at == std::string::npos)
        return {};
    const std::size_t start = (at + stream.size() - rmc % stream.size()) % stream.size();
    std::string cycled = stream.substr(start);
    while (cycled.size() < received.size())
        cycled += stream;
    return cycled.substr(0, received.size());
}

// The receiver stand-in's UART talks at 38400 baud; at the other speeds the
// port gets what a UART there would sample. The hunt passes nothing on before
// it locks, and from the lock on passes the receiver's text unchanged.
TEST_F(AutoSpeedTest, LocksAtTheStandInsSpeedAndPassesItsTextUnchanged)
{
    ReceiverStandIn standIn(38400);
    const std::string stream = ReceiverTraffic(13).MakeStream(8 * 1024).bytes;
    standIn.StartSending(stream);
    OpenOn(standIn.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !locked.empty() && received.size() > stream.size() * 2; }, kGuardMs))
        << "hunted at " << ::testing::PrintToString(hunting);
    standIn.Stop();

    EXPECT_THAT(hunting, ElementsAre(4800, 9600, 38400));
    EXPECT_THAT(locked, ElementsAre(38400));
    EXPECT_TRUE(receivedAtLock.empty()) << "passed on before the lock: " << receivedAtLock.substr(0, 80);
    ASSERT_TRUE(received.starts_with("$")) << received.substr(0, 80);
    EXPECT_TRUE(SameBytes(received, StreamAsReceived(stream, received)));
    EXPECT_FALSE(port.Hunting());
    EXPECT_EQ(port.LikelyBaud(), 38400);
}

// The speed found last is tried first, and found again without a move.
TEST_F(AutoSpeedTest, TriesTheSpeedFoundLastFirst)
{
    ReceiverStandIn standIn(38400);
    const std::string stream = ReceiverTraffic(14).MakeStream(4 * 1024).bytes;
    standIn.StartSending(stream);
    port.SetLikelyBaud(38400);
    OpenOn(standIn.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !locked.empty() && received.size() > stream.size(); }, kGuardMs));
    standIn.Stop();
    EXPECT_THAT(hunting, ElementsAre(38400));
    EXPECT_THAT(locked, ElementsAre(38400));
    EXPECT_TRUE(SameBytes(received, StreamAsReceived(stream, received)));
}

// What the port passed on must be the receiver's sentences from one of them
// on, each whole and in order, with nothing before, between or after.
void ExpectWholeSentencesFromTheLockOn(const std::string& received, const std::vector<std::string>& sent)
{
    ASSERT_FALSE(sent.empty());
    std::size_t first = 0;
    while (first < sent.size() && !received.starts_with(sent[first]))
        ++first;
    ASSERT_LT(first, sent.size()) << "the first line passed on is not a sentence sent: "
                                  << received.substr(0, received.find('\n') + 1);
    std::string expected;
    for (std::size_t i = first; i < sent.size(); ++i)
        expected += sent[i];
    EXPECT_TRUE(SameBytes(received, expected));
}

// At the wrong speeds this receiver sends lines that name $GPRMC and fail
// their checksum, which the hand-off would take if they passed: none does.
TEST_F(AutoSpeedTest, WrongSpeedLinesNeverPass)
{
    PseudoTerminal terminal;
    FixedSpeedReceiver receiver(terminal, B38400, milliseconds(20));
    OpenOn(terminal.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !locked.empty() && received.size() > 2000; }, kGuardMs))
        << "hunted at " << ::testing::PrintToString(hunting);
    receiver.Stop();
    const std::vector<std::string> sent = receiver.Sent();
    // Whatever the port still holds arrives; more than that would fail below.
    static_cast<void>(QTest::qWaitFor([&] { return received.ends_with(sent.back()); }, kGuardMs));

    EXPECT_THAT(locked, ElementsAre(38400));
    EXPECT_TRUE(receivedAtLock.empty()) << "passed on before the lock: " << receivedAtLock.substr(0, 80);
    EXPECT_GT(receiver.WrongSpeedLines(), 0u);
    const std::size_t leak = received.find("WRONG");
    EXPECT_EQ(leak, std::string::npos) << "a wrong speed's line passed on: "
                                       << received.substr(leak == std::string::npos ? 0 : leak, 40);
    ExpectWholeSentencesFromTheLockOn(received, sent);
}

// A receiver at a speed the hunt does not try: it keeps hunting, round after
// round, passes on nothing, tells that bytes came, and changes speed no more
// than once a second.
TEST_F(AutoSpeedTest, KeepsHuntingWhenNoSpeedGivesNmea)
{
    PseudoTerminal terminal;
    FixedSpeedReceiver receiver(terminal, B1200, milliseconds(20));
    OpenOn(terminal.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return roundsEnded.size() >= 1 && hunting.size() >= 8; }, 3 * kGuardMs));
    receiver.Stop();
    EXPECT_THAT(received, IsEmpty());
    EXPECT_THAT(locked, IsEmpty());
    EXPECT_TRUE(port.Hunting());
    EXPECT_EQ(roundsEnded.front(), true);
    const std::vector<int> round(SpeedHunt::kUsualSpeeds.begin(), SpeedHunt::kUsualSpeeds.end());
    EXPECT_EQ(std::vector<int>(hunting.begin(), hunting.begin() + 6), round);
    EXPECT_EQ(hunting[6], 4800);
    EXPECT_FALSE(heardAt.front()); // the first speed had just begun
    for (std::size_t i = 1; i < heardAt.size(); ++i)
        EXPECT_TRUE(heardAt[i]) << "at " << hunting[i - 1];
    for (std::size_t i = 1; i < changes.size(); ++i)
        EXPECT_GE(changes[i] - changes[i - 1], std::chrono::seconds(1));
}

// Nothing at all on the line: the hunt says so, and nothing is passed on.
TEST_F(AutoSpeedTest, SilentLineIsToldApartFromWrongSpeed)
{
    PseudoTerminal terminal;
    OpenOn(terminal.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return roundsEnded.size() >= 1; }, 3 * kGuardMs));
    EXPECT_THAT(roundsEnded, ElementsAre(false));
    for (const bool heard : heardAt)
        EXPECT_FALSE(heard);
    EXPECT_THAT(received, IsEmpty());
}

// Closing the port ends its hunt: no signal follows, and the next open hunts afresh.
TEST_F(AutoSpeedTest, ClosingEndsTheHunt)
{
    PseudoTerminal terminal;
    OpenOn(terminal.Path());
    ASSERT_THAT(hunting, ElementsAre(4800));
    EXPECT_TRUE(port.Hunting());
    port.SetPortOpen(false);
    EXPECT_FALSE(port.Hunting());
    QTest::qWait(static_cast<int>(SpeedHunt::kListen.count()) + 500);
    EXPECT_THAT(hunting, ElementsAre(4800));
    FixedSpeedReceiver receiver(terminal, B4800, milliseconds(20));
    port.SetPortOpen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !locked.empty(); }, kGuardMs));
    EXPECT_THAT(hunting, ElementsAre(4800, 4800));
    EXPECT_THAT(locked, ElementsAre(4800));
}

} // namespace
