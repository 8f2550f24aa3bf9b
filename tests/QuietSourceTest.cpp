// A source that hands off no fresh position while open leaves no position
// standing: after the stale time the hand-off files go and the silence is
// reported with what it is blamed on. A serial device and a UDP listener stay
// open and are back with their next fresh position; a TCP source that sends
// nothing at all is closed, and reconnected when reconnecting is on.
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/EventLog.h"
#include "comm/FileHook.h"
#include "pipeline/NmeaChecksum.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/support/FixedSpeedReceiver.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <sstream>
#include <termios.h>

namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = PortKeeper::State;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement
constexpr int kStaleSeconds = 1;

const std::string kFirst = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62";
const std::string kSecond = "$GPRMC,081837,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*63";

class QuietSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hook.SetEventLog(&log);
        hook.SetStaleSeconds(kStaleSeconds);
    }

    bool WaitForHandoff(const std::string& sentence)
    {
        return QTest::qWaitFor([&] { return folder.Read("mmfile.dat") == sentence + "\r\n"; }, kGuardMs);
    }

    bool WaitForState(State state)
    {
        return QTest::qWaitFor([&] { return hook.State() == state; }, kGuardMs);
    }

    bool Logged(const std::string& pattern) const { return std::regex_search(logged.str(), std::regex(pattern)); }

    PseudoTerminal terminal;
    TempFolder folder;
    std::ostringstream logged;
    EventLog log {logged};
    FileHook hook {QString::fromStdString(terminal.Path()), 4800, folder.Path()};
};

TEST_F(QuietSourceTest, QuietDeviceLosesItsFilesStaysOpenAndIsBackWithItsNextSentence)
{
    QSignalSpy problems(&hook, &FileHook::Problem);
    QSignalSpy cleared(&hook, &FileHook::ProblemCleared);
    hook.Go();
    terminal.Write(kFirst + "\r\nnoise-before-the-dollar ");
    ASSERT_TRUE(WaitForHandoff(kFirst));

    ASSERT_TRUE(WaitForState(State::Silent));
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no position may stand for a quiet receiver";
    EXPECT_TRUE(hook.Port().PortOpen()) << "a serial device stays open";
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::SourceSilent);
    EXPECT_TRUE(Logged("error 8035 " + terminal.Path() + ": Nothing has arrived for 1 seconds"));

    terminal.Write(kSecond + "\r\n");
    ASSERT_TRUE(WaitForHandoff("noise-before-the-dollar " + kSecond))
        << "a silence leaves the port open, so the line under way is handed off whole";
    EXPECT_EQ(hook.State(), State::Open);
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_TRUE(Logged(terminal.Path() + ": back\n"));
    EXPECT_EQ(problems.size(), 1) << "one report for one silence";
}

TEST_F(QuietSourceTest, StaleZeroLeavesAQuietDeviceAlone)
{
    hook.SetStaleSeconds(0);
    hook.Go();
    terminal.Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kFirst));
    QTest::qWait(2500); // well past what would have been the stale time
    EXPECT_EQ(hook.State(), State::Open);
    EXPECT_EQ(folder.Read("mmfile.dat"), kFirst + "\r\n");
}

// What a receiver keeps sending after its last fresh position, and what the
// silence is then blamed on. Whatever it sends, the files go within the
// stale time, and nothing but a fresh position brings them back.
struct StaleCase {
    const char* name;
    std::string chatter; // sent every 100 ms after the last fresh position; empty: nothing
    std::string blamed; // in the log line of the silence
};

class StaleTable : public QuietSourceTest, public ::testing::WithParamInterface<StaleCase> { };

TEST_P(StaleTable, FilesGoWithoutAFreshPositionWhateverElseArrives)
{
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Go();
    terminal.Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kFirst));
    QTimer chatter;
    QObject::connect(&chatter, &QTimer::timeout, &chatter, [&] { terminal.Write(GetParam().chatter); });
    if (!GetParam().chatter.empty())
        chatter.start(100);

    ASSERT_TRUE(WaitForState(State::Silent)) << logged.str();
    EXPECT_THAT(folder.Names(), IsEmpty());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::SourceSilent);
    EXPECT_TRUE(Logged("error 8035 " + terminal.Path() + ": " + GetParam().blamed)) << logged.str();
    QTest::qWait(300); // more of the same, while silent
    EXPECT_THAT(folder.Names(), IsEmpty()) << "the old position came back";

    chatter.stop();
    terminal.Write("\r\n" + kSecond + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kSecond)) << "a fresh position is handed off again";
    EXPECT_EQ(hook.State(), State::Open);
    hook.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Chatter, StaleTable,
    ::testing::Values(
        StaleCase {"Nothing", "", "Nothing has arrived for 1 seconds"},
        StaleCase {"Noise", "\x93\x11\xf0garbage\x85\r\n", "Only bytes that are not NMEA"},
        // A receiver read at the wrong speed makes "$" and "*" now and then:
        // still noise, as the window's survey says.
        StaleCase {"NoiseWithDollars", "\x93$\x11G\xf0P*garbage$\x85\r\n", "Only bytes that are not NMEA"},
        StaleCase {"NmeaWithoutRmc", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                   "NMEA has arrived, but no \\$GPRMC"},
        StaleCase {"DamagedRmc", "$GPRMC,000344.03,A,4808.9992,N,4,02.3*05\r\n",
                   "Every \\$GPRMC of the last 1 seconds arrived damaged"},
        StaleCase {"SameSentenceAgain", kFirst + "\r\n", "The receiver has sent the same position again"}),
    [](const auto& info) { return std::string(info.param.name); });

// The log is written only once the files are gone: a reader of the log who
// acts on "no position" never finds one standing.
class FolderCheckingLog : public std::stringbuf {
public:
    explicit FolderCheckingLog(const TempFolder& folder)
        : folder_(folder)
    {
    }
    std::vector<std::string> linesWithFilesStanding;

protected:
    int sync() override
    {
        if (!folder_.Names().empty())
            linesWithFilesStanding.push_back(str());
        str("");
        return 0;
    }

private:
    const TempFolder& folder_;
};

TEST_F(QuietSourceTest, SilenceAndLossAreLoggedOnlyOnceTheFilesAreGone)
{
    FolderCheckingLog checking(folder);
    std::ostream out(&checking);
    EventLog checked(out);
    hook.SetEventLog(&checked);
    hook.SetReconnect(true);
    hook.Go();
    terminal.Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kFirst));
    ASSERT_TRUE(WaitForState(State::Silent));
    terminal.Write(kSecond + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kSecond));
    terminal.CloseMaster();
    terminal.CloseSlave();
    ASSERT_TRUE(WaitForState(State::Waiting));
    EXPECT_THAT(checking.linesWithFilesStanding,
                ElementsAre(ContainsRegex(": handing off positions\n"), ContainsRegex(": back\n")))
        << "only the line of a live position may find the files";
    hook.Stop();
}

// While the speed is being hunted nothing is handed off, and that is the
// hunt's to tell: a receiver at 19200 baud, found by the hunt, never reads
// as a silent one on the way.
TEST_F(QuietSourceTest, SpeedHuntRaisesNoFalseAlarm)
{
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Port().SetLineSpeed(LineSpeed::Automatic());
    FixedSpeedReceiver receiver(terminal, B19200, std::chrono::milliseconds(100));
    hook.Go();
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Exists("mmfile.dat"); }, 90000)) << logged.str();
    EXPECT_EQ(problems.size(), 0) << logged.str();
    EXPECT_FALSE(Logged("error 8035")) << logged.str();
    receiver.Stop();
    hook.Stop();
}

// A UDP listener has no connection to lose: a silence removes the files and
// it listens on, so the next datagram is handed off.
TEST_F(QuietSourceTest, SilentUdpListenerListensOn)
{
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 udpPort = probe.localPort();
    probe.close();
    hook.Port().SetPortName(QStringLiteral("udp://127.0.0.1:%1").arg(udpPort));
    hook.Go();
    ASSERT_TRUE(WaitForState(State::Open));
    QUdpSocket sender;
    const auto send = [&](const std::string& sentence) {
        return sender.writeDatagram(QByteArray::fromStdString(sentence + "\r\n"), QHostAddress::LocalHost, udpPort) > 0;
    };
    ASSERT_TRUE(send(kFirst));
    ASSERT_TRUE(WaitForHandoff(kFirst));
    ASSERT_TRUE(WaitForState(State::Silent)) << logged.str();
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_TRUE(hook.Port().PortOpen()) << "the listener is not closed for silence";
    ASSERT_TRUE(send(kSecond));
    ASSERT_TRUE(WaitForHandoff(kSecond));
    EXPECT_EQ(hook.State(), State::Open);
    hook.Stop();
}

// A server that keeps the connection up but stops sending, as a frozen phone
// app or a vanished Wi-Fi link does.
class QuietServerTest : public QuietSourceTest {
protected:
    void SetUp() override
    {
        QuietSourceTest::SetUp();
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        hook.Port().SetPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    }

    // Takes the next connection and sends `sentence` on it; the connection stays up.
    bool AcceptAndSend(const std::string& sentence)
    {
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kGuardMs))
            return false;
        QTcpSocket* connection = server.nextPendingConnection();
        connections.append(connection);
        return connection->write(QByteArray::fromStdString(sentence + "\r\n")) > 0;
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> connections;
};

TEST_F(QuietServerTest, QuietServerIsClosedAndWithReconnectReadAgainOnceItTalks)
{
    hook.SetReconnect(true);
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Go();
    ASSERT_TRUE(AcceptAndSend(kFirst));
    ASSERT_TRUE(WaitForHandoff(kFirst));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !hook.Port().PortOpen(); }, kGuardMs)) << "the quiet source is closed";
    EXPECT_THAT(folder.Names(), IsEmpty());
    ASSERT_GE(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::SourceSilent);
    EXPECT_TRUE(Logged("error 8035 tcp://127.0.0.1:[0-9]+: Nothing has arrived"));

    ASSERT_TRUE(AcceptAndSend(kSecond)) << "reconnected by itself";
    ASSERT_TRUE(WaitForHandoff(kSecond));
    hook.Stop();
}

// A frozen source behind a connection that is closed as silent and made
// again: it sends its last position once per connection. The position was
// removed as stale; the reconnects must not bring it back, only a new one.
TEST_F(QuietServerTest, PositionRemovedAsStaleNeverStandsAgainAfterReconnects)
{
    hook.SetReconnect(true);
    hook.Go();
    ASSERT_TRUE(AcceptAndSend(kFirst));
    ASSERT_TRUE(WaitForHandoff(kFirst));
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Names().empty(); }, kGuardMs)) << "removed as stale";

    bool stoodAgain = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &look, [&] { stoodAgain = stoodAgain || folder.Exists("mmfile.dat"); });
    look.start(10);
    for (int reconnect = 0; reconnect < 2; ++reconnect) {
        ASSERT_TRUE(AcceptAndSend(kFirst)) << "reconnected by itself\n" << logged.str();
        const QPointer<QTcpSocket> connection = connections.last();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !connection || connection->state() == QAbstractSocket::UnconnectedState; }, kGuardMs))
            << "closed again as silent\n"
            << logged.str();
    }
    look.stop();
    EXPECT_FALSE(stoodAgain) << logged.str();

    ASSERT_TRUE(AcceptAndSend(kSecond));
    ASSERT_TRUE(WaitForHandoff(kSecond)) << "a new position stands at once";
    hook.Stop();
}

TEST_F(QuietServerTest, QuietServerWithoutReconnectStaysClosedAndReported)
{
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Go();
    ASSERT_TRUE(AcceptAndSend(kFirst));
    ASSERT_TRUE(WaitForHandoff(kFirst));
    ASSERT_TRUE(WaitForState(State::Closed));
    EXPECT_FALSE(hook.Port().PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::SourceSilent);
    QTest::qWait(2500); // longer than a first retry would take
    EXPECT_FALSE(server.hasPendingConnections()) << "without --reconnect it is not tried again";
}

// The real program: its standard error holds one stamped line per event and
// nothing else, here a receiver that opens, falls quiet, talks again and is
// stopped by a signal.
TEST(QuietProgramTest, StandardErrorLogsEveryEventAsOneStampedLine)
{
    PseudoTerminal terminal;
    TempFolder folder;
    ProgramProcess program(terminal.Path(), folder.Path(), {"--stale", "1"});
    terminal.Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == kFirst + "\r\n"; })) << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return folder.Names().empty(); })) << program.Log();
    terminal.Write(kSecond + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == kSecond + "\r\n"; })) << program.Log();
    ASSERT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();

    std::vector<std::string> lines;
    std::istringstream in(program.Log());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::string stamp = "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} ";
    const std::string port = terminal.Path();
    EXPECT_THAT(lines,
                ElementsAre(ContainsRegex(stamp + port + ": opened$"),
                            ContainsRegex(stamp + port + ": waiting for the first \\$GPRMC$"),
                            ContainsRegex(stamp + port + ": handing off positions$"),
                            ContainsRegex(stamp + "error 8035 " + port + ": Nothing has arrived for 1 seconds"),
                            ContainsRegex(stamp + port + ": back$"), ContainsRegex(stamp + port + ": stopped$")))
        << program.Log();
}

} // namespace
