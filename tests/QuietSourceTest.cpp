// A source that goes quiet while open leaves no position standing: after the
// stale time the hand-off files go and the silence is reported. A serial
// device stays open and is back with its next sentence; a network source is
// closed, and reconnected when reconnecting is on.
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/EventLog.h"
#include "comm/FileHook.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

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
    terminal.Write(kFirst + "\r\n" + kSecond.substr(0, 20));
    ASSERT_TRUE(WaitForHandoff(kFirst));

    ASSERT_TRUE(WaitForState(State::Silent));
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no position may stand for a quiet receiver";
    EXPECT_TRUE(hook.Port().PortOpen()) << "a serial device stays open";
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::SourceSilent);
    EXPECT_TRUE(Logged("error 8035 " + terminal.Path() + ": Nothing has arrived for 1 seconds"));

    terminal.Write(kSecond + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kSecond)) << "the sentence cut off by the silence is dropped, the next is whole";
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
                            ContainsRegex(stamp + "error 8035 " + port + ": Nothing has arrived for 1 seconds"),
                            ContainsRegex(stamp + port + ": back$"), ContainsRegex(stamp + port + ": stopped$")))
        << program.Log();
}

} // namespace
