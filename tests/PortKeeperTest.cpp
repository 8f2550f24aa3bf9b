// Keeping the port open from "Go" until "Stop": a receiver behind a stable
// name (a symbolic link, as /dev/serial/by-id/ names are) that vanishes and
// comes back, with the keeper on its own and in the window.
#include "comm/PortKeeper.h"
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "pipeline/LineAssembler.h"
#include "pipeline/Module3.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/support/BoxText.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"
#include "ui/Form1.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

// A process that sleeps while it waits uses next to no processor time; one
// that spins on a missing device uses all it can get.
constexpr int kIdleWindowMs = 3000;
constexpr double kIdleCpuSeconds = 0.5;
constexpr int kQuietWindowMs = 4000;

const std::string kFirst = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62";
const std::string kSecond = "$GPRMC,081837,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*63";

double OwnCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop as the program does (QTest::qWait sleeps between its
// turns, which would hide a spinning timer).
void RunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts how often a file is opened, through inotify: each attempt to open
// the port opens the file its name leads to.
class OpenCounter {
public:
    OpenCounter(const std::string& folder, std::string name)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , name_(std::move(name))
    {
        // Closes are watched too: the kernel folds an event into an
        // identical one still unread, so back-to-back opens would count once.
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~OpenCounter() { ::close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens since the last call.
    int Take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_OPEN) && event->len > 0 && name_ == event->name)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_;
    std::string name_;
};

// The receiver's stable name in a folder of its own, as udev keeps
// /dev/serial/by-id/: the link appears when a receiver is plugged in and goes
// when it is unplugged. The receiver is a pseudo-terminal.
class Receiver {
public:
    Receiver() { PlugIn(); }

    const std::string& LinkPath() const { return link_; }
    const std::string& Folder() const { return folder_.Path(); }
    PseudoTerminal& Terminal() { return *terminal_; }

    // A new receiver behind the same name, the link put in place in one step.
    void PlugIn()
    {
        terminal_ = std::make_unique<PseudoTerminal>();
        const std::string fresh = link_ + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(terminal_->Path().c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot link " + link_);
    }

    // The receiver goes: the device and then its name.
    void Unplug()
    {
        terminal_->CloseSlave();
        terminal_->CloseMaster();
        ::unlink(link_.c_str());
    }

private:
    TempFolder folder_;
    std::string link_ = folder_.PathOf("usb-u-blox_AG_GNSS_receiver-if00-port0");
    std::unique_ptr<PseudoTerminal> terminal_;
};

// A listening socket on 127.0.0.1 whose queue of connections is full: the
// kernel drops a further connection's handshake, so that connection stays
// "connecting" (the client repeats its handshake by itself) until Unclog
// makes room. Qt's server sets its own queue length, hence the plain socket.
class CloggedListener {
public:
    explicit CloggedListener(quint16 port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = Loopback(port);
        const int reuse = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 0) != 0)
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        // With a queue length of 0 one waiting connection fills the queue; the
        // loop stops at the first connection whose handshake goes unanswered.
        for (int i = 0; i < kMostFillers; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(filler);
            static_cast<void>(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address));
            fillerPorts_.push_back(LocalPort(filler));
            pollfd writable {filler, POLLOUT, 0};
            if (::poll(&writable, 1, kHandshakeMs) == 0)
                return;
        }
        throw std::runtime_error("the connection queue would not fill");
    }
    ~CloggedListener()
    {
        CloseFillers();
        for (const int fd : {fd_, accepted_})
            if (fd >= 0)
                ::close(fd);
    }
    CloggedListener(const CloggedListener&) = delete;
    CloggedListener& operator=(const CloggedListener&) = delete;

    // Makes room: the fillers go and the queue grows, so the next repeat of
    // a waiting handshake is answered.
    void Unclog()
    {
        CloseFillers();
        ::listen(fd_, kRoomyQueue);
    }

    // Takes the first connection that is not a filler's and sends `text` on it.
    bool AcceptAndSend(const std::string& text)
    {
        for (int i = 0; i <= kMostFillers; ++i) {
            sockaddr_in peer {};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0)
                return false;
            if (std::find(fillerPorts_.begin(), fillerPorts_.end(), ntohs(peer.sin_port)) != fillerPorts_.end()) {
                ::close(fd);
                continue;
            }
            accepted_ = fd;
            return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
        }
        return false;
    }

private:
    static constexpr int kMostFillers = 8;
    static constexpr int kHandshakeMs = 500;
    static constexpr int kRoomyQueue = 16;

    static sockaddr_in Loopback(quint16 port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static quint16 LocalPort(int fd)
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void CloseFillers()
    {
        for (const int filler : fillers_)
            ::close(filler);
        fillers_.clear();
    }

    int fd_;
    int accepted_ = -1;
    std::vector<int> fillers_;
    std::vector<quint16> fillerPorts_;
};

// The keeper with the real serial component and pipeline, wired as the
// window wires them.
class PortKeeperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetPortName(QString::fromStdString(receiver.LinkPath()));
        port.SetOnComm([this] { assembler.OnComm(port); });
        QObject::connect(&port, &CommPort::PortLost, &keeper, &PortKeeper::OnPortLost);
        QObject::connect(&port, &CommPort::StreamBroken, &port, [this] { module3.Line().Clear(); });
        keeper.SetReconnect(true);
    }

    // Presses Go on a TCP source where nothing listens and lets the keeper
    // start waiting for it; returns the source's port number.
    quint16 WaitOnRefusingSource()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 number = probe.serverPort();
        probe.close();
        port.SetPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(number));
        try {
            keeper.Start(); // the refusal may come at once or, as for TCP, once connecting fails
        } catch (const CommError& error) {
            EXPECT_TRUE(PortKeeper::CanMendItself(error.ErrorNumber())) << error.ErrorNumber();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return keeper.Waiting(); }, kGuardMs));
        return number;
    }

    bool WaitForHandoff(const std::string& sentence)
    {
        return QTest::qWaitFor([&] { return folder.Read("mmfile.dat") == sentence + "\r\n"; }, kGuardMs);
    }

    bool WaitUntilBack()
    {
        return QTest::qWaitFor([&] { return !keeper.Waiting(); }, kGuardMs);
    }

    bool WaitForPortOpen(bool open)
    {
        return QTest::qWaitFor([&] { return port.PortOpen() == open; }, kGuardMs);
    }

    Receiver receiver;
    TempFolder folder;
    CommPort port;
    Module3 module3 {folder.Path()};
    LineAssembler assembler {module3};
    PortKeeper keeper {port, module3.Files()};
};

TEST_F(PortKeeperTest, ReceiverVanishingMidSentenceIsWaitedForAndReopenedWithoutAClick)
{
    QSignalSpy waiting(&keeper, &PortKeeper::WaitingChanged);
    keeper.Start();
    receiver.Terminal().Write(kFirst + "\r\n" + kSecond.substr(0, 30));
    ASSERT_TRUE(WaitForHandoff(kFirst));
    QTest::qWait(100); // let the cut-off sentence arrive
    receiver.Unplug();

    ASSERT_TRUE(QTest::qWaitFor([&] { return keeper.Waiting(); }, kGuardMs));
    EXPECT_FALSE(port.PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty()) << "no stale position may stand while the receiver is away";
    const double before = OwnCpuSeconds();
    RunEventLoopFor(kIdleWindowMs);
    EXPECT_LT(OwnCpuSeconds() - before, kIdleCpuSeconds) << "waiting must sleep, not spin";
    EXPECT_TRUE(keeper.Waiting());
    EXPECT_THAT(folder.Names(), IsEmpty());

    receiver.PlugIn();
    ASSERT_TRUE(WaitForPortOpen(true)) << "the receiver is back: the port opens with no click";
    EXPECT_TRUE(WaitUntilBack()) << "a reopened port is back once it has stood a moment";
    receiver.Terminal().Write(kSecond.substr(30) + "\r\n" + kFirst + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kFirst));
    EXPECT_EQ(waiting.size(), 2);
    EXPECT_EQ(waiting.at(0).at(0).toBool(), true);
    EXPECT_EQ(waiting.at(1).at(0).toBool(), false);
}

TEST_F(PortKeeperTest, FirstGoWithTheReceiverMissingWaitsAndThenOpens)
{
    receiver.Unplug();
    try {
        keeper.Start();
        FAIL() << "Go on a missing device must say so";
    } catch (const CommError& error) {
        EXPECT_EQ(error.ErrorNumber(), CommError::PortNotFound);
    }
    EXPECT_TRUE(keeper.Waiting());
    QTest::qWait(1500); // past the first attempt: the keeper now waits on its folder watch
    EXPECT_FALSE(port.PortOpen());

    receiver.PlugIn();
    ASSERT_TRUE(WaitForPortOpen(true));
    EXPECT_TRUE(WaitUntilBack()) << "a reopened port is back once it has stood a moment";
    receiver.Terminal().Write(kFirst + "\r\n");
    EXPECT_TRUE(WaitForHandoff(kFirst));
}

// udev removes /dev/serial/by-id/ itself when the last receiver goes.
TEST_F(PortKeeperTest, ReceiverWhoseFolderVanishedTooIsFound)
{
    TempFolder top;
    const std::string byId = top.PathOf("by-id");
    const std::string link = byId + "/gps";
    port.SetPortName(QString::fromStdString(link));
    EXPECT_THROW(keeper.Start(), CommError);
    ASSERT_TRUE(keeper.Waiting());
    QTest::qWait(1500);

    ASSERT_EQ(::mkdir(byId.c_str(), 0755), 0);
    QTest::qWait(1500); // the keeper now watches the new folder too
    ASSERT_EQ(::symlink(receiver.Terminal().Path().c_str(), link.c_str()), 0);
    ASSERT_TRUE(WaitForPortOpen(true));
    receiver.Terminal().Write(kFirst + "\r\n");
    EXPECT_TRUE(WaitForHandoff(kFirst));
    ::unlink(link.c_str());
    ::rmdir(byId.c_str());
}

// A device that is there but will not open (as while the system still sets
// up one just plugged in) is tried at most once a second and then less and
// less often; changes in its folder bring the next attempt forward, never
// closer than a second to the last.
TEST_F(PortKeeperTest, DeviceThatWillNotOpenIsTriedAtMostOnceASecond)
{
    keeper.Start();
    receiver.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keeper.Waiting(); }, kGuardMs));
    TempFolder devices;
    devices.Write("ttyUSB0", "not a terminal");
    OpenCounter opens(devices.Path(), "ttyUSB0");
    ASSERT_EQ(::symlink(devices.PathOf("ttyUSB0").c_str(), receiver.LinkPath().c_str()), 0);

    QTimer churn; // unrelated names coming and going next to the link
    int made = 0;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        const std::string other = receiver.Folder() + "/other-" + std::to_string(made++ % 4);
        if (::unlink(other.c_str()) != 0)
            ::close(::open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    });
    churn.start(10);
    RunEventLoopFor(kIdleWindowMs);
    churn.stop();
    const int whileChanging = opens.Take();
    RunEventLoopFor(kQuietWindowMs);
    const int whileQuiet = opens.Take();

    EXPECT_GE(whileChanging, 1) << "the device is tried";
    EXPECT_LE(whileChanging, kIdleWindowMs / 1000 + 1) << "at most one attempt a second";
    EXPECT_LE(whileQuiet, kQuietWindowMs / 2000) << "then less often than once a second";
    EXPECT_TRUE(keeper.Waiting());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST_F(PortKeeperTest, StopWhileWaitingEndsTheWaitAtOnce)
{
    keeper.Start();
    receiver.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keeper.Waiting(); }, kGuardMs));
    folder.Write("mmfile.dat", "$GPRMC,left by someone\r\n");
    keeper.Stop();
    EXPECT_FALSE(keeper.Waiting());
    EXPECT_THAT(folder.Names(), IsEmpty());

    receiver.PlugIn();
    QTest::qWait(2500); // longer than any attempt would take to come
    EXPECT_FALSE(port.PortOpen()) << "after Stop the port is not wanted";
}

TEST_F(PortKeeperTest, WithoutReconnectingALostReceiverStaysClosed)
{
    keeper.SetReconnect(false);
    keeper.Start();
    receiver.Terminal().Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitForHandoff(kFirst));
    receiver.Unplug();
    ASSERT_TRUE(WaitForPortOpen(false));
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_FALSE(keeper.Waiting());

    receiver.PlugIn();
    QTest::qWait(2500);
    EXPECT_FALSE(port.PortOpen()) << "today's behaviour: Go opens it again";
    EXPECT_NO_THROW(keeper.Start());
    EXPECT_TRUE(port.PortOpen());
}

TEST_F(PortKeeperTest, WithoutReconnectingAMissingReceiverIsOnlyReported)
{
    keeper.SetReconnect(false);
    receiver.Unplug();
    EXPECT_THROW(keeper.Start(), CommError);
    EXPECT_FALSE(keeper.Waiting());
}

TEST_F(PortKeeperTest, TurningReconnectingOffEndsTheWait)
{
    receiver.Unplug();
    EXPECT_THROW(keeper.Start(), CommError);
    ASSERT_TRUE(keeper.Waiting());
    keeper.SetReconnect(false);
    EXPECT_FALSE(keeper.Waiting());
    receiver.PlugIn();
    QTest::qWait(2500);
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(PortKeeperTest, GoWhileWaitingTriesAtOnce)
{
    receiver.Unplug();
    EXPECT_THROW(keeper.Start(), CommError);
    EXPECT_THROW(keeper.Start(), CommError) << "still missing: said again, still waiting";
    EXPECT_TRUE(keeper.Waiting());
    receiver.PlugIn();
    keeper.Start();
    EXPECT_TRUE(port.PortOpen());
    EXPECT_TRUE(WaitUntilBack()) << "a reopened port is back once it has stood a moment";
}

// A network source that refuses is retried, a second apart at the soonest
// and further apart as it goes on refusing, and read once it listens again.
TEST_F(PortKeeperTest, RefusingNetworkSourceIsRetriedUntilItListens)
{
    QTcpServer server;
    const quint16 number = WaitOnRefusingSource();
    ASSERT_TRUE(keeper.Waiting());
    const double before = OwnCpuSeconds();
    RunEventLoopFor(kIdleWindowMs);
    EXPECT_LT(OwnCpuSeconds() - before, kIdleCpuSeconds);

    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, number));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kGuardMs));
    QTcpSocket* source = server.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keeper.Waiting(); }, kGuardMs));
    source->write(QByteArray::fromStdString(kFirst + "\r\n"));
    EXPECT_TRUE(WaitForHandoff(kFirst));
}

TEST_F(PortKeeperTest, NetworkSourceStillConnectingIsNotTakenAsBack)
{
    const quint16 number = WaitOnRefusingSource();
    ASSERT_TRUE(keeper.Waiting());

    CloggedListener listener(number);
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.Connecting(); }, kGuardMs));
    RunEventLoopFor(kIdleWindowMs);
    EXPECT_TRUE(keeper.Waiting()) << "a connection still being made was taken for the source being back";
    EXPECT_TRUE(port.Connecting());

    listener.Unclog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keeper.Waiting(); }, kGuardMs));
    ASSERT_TRUE(listener.AcceptAndSend(kFirst + "\r\n"));
    EXPECT_TRUE(WaitForHandoff(kFirst));
}

// A server that takes each connection and drops it at once: every attempt
// fails after it connected. The attempts come 1, 2 and 4 seconds apart (8 and
// then every 10 after that): the loss that began the wait counts as the first
// failure, so the second retry is not again a second after the first.
TEST_F(PortKeeperTest, RetriesBackOffOneTwoFourSeconds)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* connection = server.nextPendingConnection()) {
            accepted.push_back(clock.elapsed());
            connection->close();
            connection->deleteLater();
        }
    });
    port.SetPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    keeper.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.size() >= 4; }, 3 * kGuardMs));
    keeper.Stop();

    // Lower bounds only: a slow machine makes the gaps longer, never shorter.
    const qint64 expectedMs[] = {1000, 2000, 4000};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GE(accepted[i + 1] - accepted[i], expectedMs[i] * 9 / 10) << "gap " << i + 1;
}

TEST(RetryDelayTest, RunsOneTwoFourEightThenTenSeconds)
{
    EXPECT_THAT(
        (std::vector<int> {PortKeeper::RetryDelayMs(0), PortKeeper::RetryDelayMs(1), PortKeeper::RetryDelayMs(2),
                           PortKeeper::RetryDelayMs(3), PortKeeper::RetryDelayMs(4), PortKeeper::RetryDelayMs(5),
                           PortKeeper::RetryDelayMs(100)}),
        ElementsAre(1000, 2000, 4000, 8000, 10000, 10000, 10000));
}

struct MendCase {
    const char* name;
    int number;
    bool mends;
};

class CanMendItselfTest : public ::testing::TestWithParam<MendCase> { };

TEST_P(CanMendItselfTest, WaitsOnlyForWhatCanComeBack)
{
    EXPECT_EQ(PortKeeper::CanMendItself(GetParam().number), GetParam().mends);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CanMendItselfTest,
    ::testing::Values(MendCase {"DeviceMissing", 8002, true}, MendCase {"AlreadyOpen", 8005, false},
                      MendCase {"PermissionRefused", 8010, false}, MendCase {"HeldByAnotherProgram", 8012, false},
                      MendCase {"DeviceRefusedSettings", 8015, false}, MendCase {"DeviceLost", 8020, true},
                      MendCase {"ConnectionRefused", 8030, true}, MendCase {"HostNotFound", 8031, true},
                      MendCase {"ConnectionLost", 8032, true}, MendCase {"AddressInUse", 8033, true},
                      MendCase {"NetworkUnreachable", 8034, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The life of a port, one row per transition that matters.
struct TransitionCase {
    const char* name;
    PortKeeper::State from;
    PortKeeper::Event event;
    bool network;
    bool reconnect;
    PortKeeper::State to;
};

class TransitionTest : public ::testing::TestWithParam<TransitionCase> { };

TEST_P(TransitionTest, LeadsWhereTheTableSays)
{
    const TransitionCase& row = GetParam();
    EXPECT_EQ(PortKeeper::Next(row.from, row.event, row.network, row.reconnect), row.to);
}

using S = PortKeeper::State;
using E = PortKeeper::Event;

INSTANTIATE_TEST_SUITE_P(
    Life, TransitionTest,
    ::testing::Values(TransitionCase {"GoOpensADevice", S::Closed, E::Opened, false, false, S::Open},
                      TransitionCase {"GoConnectsANetworkSource", S::Closed, E::Opened, true, false, S::Opening},
                      TransitionCase {"ConnectionStands", S::Opening, E::Connected, true, false, S::Open},
                      TransitionCase {"MissingAtGoIsWaitedFor", S::Closed, E::OpenFailed, false, true, S::Waiting},
                      TransitionCase {"MissingAtGoWithoutReconnect", S::Closed, E::OpenFailed, false, false, S::Closed},
                      TransitionCase {"RefusedPermissionIsNotWaitedFor", S::Closed, E::Refused, false, true, S::Closed},
                      TransitionCase {"LostIsWaitedFor", S::Open, E::Lost, false, true, S::Waiting},
                      TransitionCase {"LostWithoutReconnect", S::Open, E::Lost, false, false, S::Closed},
                      TransitionCase {"RefusedWhileConnecting", S::Opening, E::Lost, true, true, S::Waiting},
                      TransitionCase {"AttemptOpens", S::Waiting, E::Opened, false, true, S::OnTrial},
                      TransitionCase {"AttemptFails", S::Waiting, E::OpenFailed, true, true, S::Waiting},
                      TransitionCase {"AttemptRefusedKeepsWaiting", S::Waiting, E::Refused, false, true, S::Waiting},
                      TransitionCase {"TrialPasses", S::OnTrial, E::TrialPassed, false, true, S::Open},
                      TransitionCase {"HangsUpOnTrial", S::OnTrial, E::Lost, false, true, S::Waiting},
                      TransitionCase {"QuietDeviceStaysOpen", S::Open, E::Quiet, false, false, S::Silent},
                      TransitionCase {"QuietNetworkSourceIsWaitedFor", S::Open, E::Quiet, true, true, S::Waiting},
                      TransitionCase {"QuietNetworkSourceWithoutReconnect", S::Open, E::Quiet, true, false, S::Closed},
                      TransitionCase {"QuietOnTrialNetwork", S::OnTrial, E::Quiet, true, true, S::Waiting},
                      TransitionCase {"StaleDeviceStaysOpen", S::Open, E::Stale, false, false, S::Silent},
                      TransitionCase {"StaleNetworkSourceStaysOpen", S::Open, E::Stale, true, true, S::Silent},
                      TransitionCase {"StaleOnTrial", S::OnTrial, E::Stale, true, true, S::Silent},
                      TransitionCase {"SilentSourceHandsOffAFreshPosition", S::Silent, E::Fresh, false, false, S::Open},
                      TransitionCase {"SilentConnectionFallsQuiet", S::Silent, E::Quiet, true, true, S::Waiting},
                      TransitionCase {"SilentDeviceLost", S::Silent, E::Lost, false, true, S::Waiting},
                      TransitionCase {"FreshWhileOpenChangesNothing", S::Open, E::Fresh, false, false, S::Open},
                      TransitionCase {"ReconnectOffEndsTheWait", S::Waiting, E::ReconnectOff, false, false, S::Closed},
                      TransitionCase {"ReconnectOffOnTrialKeepsItOpen", S::OnTrial, E::ReconnectOff, true, false,
                                      S::Open},
                      TransitionCase {"StopWhileWaiting", S::Waiting, E::Stopped, false, true, S::Closed},
                      TransitionCase {"StopWhileSilent", S::Silent, E::Stopped, false, false, S::Closed},
                      TransitionCase {"StopWhileConnecting", S::Opening, E::Stopped, true, true, S::Closed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FoldersToWatchTest, MissingDeviceIsWatchedForInTheNearestFolderThatExists)
{
    TempFolder top;
    EXPECT_THAT(PortKeeper::FoldersToWatch(QString::fromStdString(top.PathOf("gps0"))),
                ElementsAre(QString::fromStdString(top.Path())));
    EXPECT_THAT(PortKeeper::FoldersToWatch(QString::fromStdString(top.PathOf("comm/by-id/usb-gps"))),
                ElementsAre(QString::fromStdString(top.Path())));
}

TEST(FoldersToWatchTest, LinkIsWatchedForInItsFolderAndItsDeviceInTheDevicesFolder)
{
    TempFolder links;
    TempFolder devices;
    const std::string link = links.PathOf("gps");
    ASSERT_EQ(::symlink(devices.PathOf("ttyUSB0").c_str(), link.c_str()), 0);
    EXPECT_THAT(PortKeeper::FoldersToWatch(QString::fromStdString(link)),
                ElementsAre(QString::fromStdString(links.Path()), QString::fromStdString(devices.Path())));
}

// The window while the keeper waits: one box that says so, gone by itself
// once the receiver is back.
class WindowReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<Form1>(QString::fromStdString(receiver.LinkPath()), 4800, folder.Path());
        window->SetReconnect(true);
        window->show();
        go = window->findChild<QPushButton*>(QStringLiteral("Command1"));
        stop = window->findChild<QPushButton*>(QStringLiteral("Command2"));
        text = window->findChild<QLineEdit*>(QStringLiteral("Text2"));
        ASSERT_TRUE(go && stop && text);
    }

    QList<QMessageBox*> ErrorBoxes() const { return window->findChildren<QMessageBox*>(QStringLiteral("ErrorBox")); }

    bool WaitForText(const std::string& expected)
    {
        return QTest::qWaitFor([&] { return text->text() == QString::fromStdString(expected); }, kGuardMs);
    }

    Receiver receiver;
    TempFolder folder;
    std::unique_ptr<Form1> window;
    QPushButton* go = nullptr;
    QPushButton* stop = nullptr;
    QLineEdit* text = nullptr;
};

TEST_F(WindowReconnectTest, LossShowsOneBoxThatGoesWhenTheReceiverIsBack)
{
    QTest::mouseClick(go, Qt::LeftButton);
    receiver.Terminal().Write(kFirst + "\r\n" + kSecond.substr(0, 30));
    ASSERT_TRUE(WaitForText(kFirst));
    QTest::qWait(100); // let the cut-off sentence arrive
    receiver.Unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ErrorBoxes().isEmpty(); }, kGuardMs));
    EXPECT_THAT(ErrorBoxes().front()->text().toStdString(), HasSubstr("8020"));
    EXPECT_THAT(ErrorBoxes().front()->informativeText().toStdString(), HasSubstr("Waiting for"));
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor) << "the window shows that it waits";
    EXPECT_THAT(window->toolTip().toStdString(), HasSubstr(receiver.LinkPath()));
    EXPECT_THAT(folder.Names(), IsEmpty());

    QTest::qWait(2500); // attempts fail meanwhile, and raise no box
    EXPECT_EQ(ErrorBoxes().size(), 1);

    receiver.PlugIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBoxes().isEmpty(); }, kGuardMs))
        << "the box goes by itself once the receiver is back";
    EXPECT_TRUE(window->MSComm1().PortOpen());
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
    receiver.Terminal().Write(kSecond + "\r\n");
    ASSERT_TRUE(WaitForText(kSecond)) << "the cut-off sentence is dropped, the next one is whole";
    EXPECT_EQ(folder.Read("mmfile.dat"), kSecond + "\r\n");
    EXPECT_EQ(window->size(), QSize(398, 66));
    EXPECT_EQ(window->windowTitle(), "Telmarrow Moving Map File Hook Example");
}

// A TCP source refuses after the open has returned, at every attempt: the
// one box stays up all along (never closed and shown again) and goes once
// the source listens.
TEST_F(WindowReconnectTest, RefusingNetworkSourceKeepsOneBoxUntilItListens)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 number = server.serverPort();
    server.close();
    window->MSComm1().SetPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(number));
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ErrorBoxes().isEmpty(); }, kGuardMs));
    QPointer<QMessageBox> box = ErrorBoxes().front();
    EXPECT_THAT(box->text().toStdString(), HasSubstr("8030"));
    RunEventLoopFor(kIdleWindowMs); // several attempts, each refused
    EXPECT_EQ(ErrorBoxes().size(), 1);
    EXPECT_FALSE(box.isNull()) << "the box stays up while the source is waited for";

    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, number));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBoxes().isEmpty(); }, kGuardMs));
    ASSERT_TRUE(server.hasPendingConnections());
    server.nextPendingConnection()->write(QByteArray::fromStdString(kFirst + "\r\n"));
    EXPECT_TRUE(WaitForText(kFirst));
    EXPECT_EQ(folder.Read("mmfile.dat"), kFirst + "\r\n");
}

TEST_F(WindowReconnectTest, GoWithTheReceiverMissingWaitsAndStopEndsIt)
{
    receiver.Unplug();
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_EQ(ErrorBoxes().size(), 1);
    EXPECT_THAT(ErrorBoxes().front()->text().toStdString(), HasSubstr("8002"));
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(ErrorBoxes().size(), 1) << "Go again while waiting keeps the one box";
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);

    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ErrorBoxes().isEmpty(); }, kGuardMs)) << "the wait is over";
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);
    receiver.PlugIn();
    QTest::qWait(2500);
    EXPECT_FALSE(window->MSComm1().PortOpen()) << "after Stop nothing opens by itself";
}

TEST_F(WindowReconnectTest, ClosingTheWindowWhileWaitingEndsTheWait)
{
    receiver.Unplug();
    QTest::mouseClick(go, Qt::LeftButton);
    folder.Write("mmfile.dat", "$GPRMC,old\r\n");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(folder.Read("mmfile.dat"), std::nullopt) << "no other mmhook holds the folder, so the old position goes";
    receiver.PlugIn();
    QTest::qWait(2500);
    EXPECT_FALSE(window->MSComm1().PortOpen());
}

// A receiver that hangs up right after each reopen: the one box stays up all
// along (never closed and shown again each cycle) and goes once it stays.
TEST_F(WindowReconnectTest, DeviceHangingUpAfterEachReopenKeepsTheOneBox)
{
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_TRUE(window->MSComm1().PortOpen());
    QPointer<QMessageBox> box;
    bool seenBox = false;
    bool boxWentAway = false;
    int hangUps = 0;
    QTimer hangUp;
    QObject::connect(&hangUp, &QTimer::timeout, [&] {
        if (!seenBox && !ErrorBoxes().isEmpty()) {
            box = ErrorBoxes().front();
            seenBox = true;
        }
        if (seenBox && (box.isNull() || !box->isVisible()))
            boxWentAway = true;
        if (!window->MSComm1().PortOpen() || hangUps >= 3)
            return;
        receiver.Unplug();
        receiver.PlugIn();
        ++hangUps;
    });
    hangUp.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (hangUps >= 3 && seenBox) || boxWentAway; }, 3 * kGuardMs));
    EXPECT_FALSE(boxWentAway) << "the box was closed while the device kept failing";
    EXPECT_EQ(ErrorBoxes().size(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBoxes().isEmpty(); }, kGuardMs))
        << "the device now stays: the box goes";
    EXPECT_TRUE(window->MSComm1().PortOpen());
    hangUp.stop();
}

// "Go" while a reconnection attempt is still connecting is no error: the
// port is on its way open, as the user wants it.
TEST_F(WindowReconnectTest, GoWhileAnAttemptIsConnectingIsNoError)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 number = probe.serverPort();
    probe.close();
    window->MSComm1().SetPortName(QStringLiteral("tcp://127.0.0.1:%1").arg(number));
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ErrorBoxes().isEmpty(); }, kGuardMs));

    CloggedListener listener(number);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->MSComm1().Connecting(); }, kGuardMs));
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_EQ(ErrorBoxes().size(), 1);
    // The box still tells the refused connection, not 8005 (the port number may hold "8005" itself).
    EXPECT_THAT(BoxText::Plain(ErrorBoxes().front()->text()).toStdString(), ::testing::StartsWith("Error 8030 "));
    EXPECT_TRUE(window->MSComm1().Connecting()) << "the attempt goes on";

    listener.Unclog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ErrorBoxes().isEmpty(); }, kGuardMs));
    ASSERT_TRUE(listener.AcceptAndSend(kFirst + "\r\n"));
    EXPECT_TRUE(WaitForText(kFirst));
}

// A receiver that was never there at "Go" is not said to come back.
TEST_F(WindowReconnectTest, ReceiverNeverSeenIsWaitedForToAppear)
{
    receiver.Unplug();
    QTest::mouseClick(go, Qt::LeftButton);
    ASSERT_EQ(ErrorBoxes().size(), 1);
    const std::string text = BoxText::Plain(ErrorBoxes().front()->informativeText()).toStdString();
    EXPECT_THAT(text, HasSubstr("Waiting for " + receiver.LinkPath() + " to appear"));
    EXPECT_THAT(text, Not(HasSubstr("come back")));
    EXPECT_THAT(window->toolTip().toStdString(), Not(HasSubstr("come back")));
}

// The program itself with --reconnect: what the command line asks for
// reaches the window, and the receiver is read again with no click.
TEST(ReconnectProgramTest, ProgramReadsTheLinkedReceiverAgainAfterItWasUnplugged)
{
    Receiver receiver;
    TempFolder folder;
    ProgramProcess program(receiver.LinkPath(), folder.Path(), {"--reconnect"});
    receiver.Terminal().Write(kFirst + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == kFirst + "\r\n"; })) << program.Log();

    receiver.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return folder.Names().empty(); })) << "the files go with the receiver";
    const double before = program.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWindowMs));
    EXPECT_LT(program.CpuSeconds() - before, kIdleCpuSeconds) << "waiting must sleep, not spin";
    EXPECT_THAT(folder.Names(), IsEmpty());

    receiver.PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return program.HasOpen(receiver.Terminal().Path()); })) << program.Log();
    receiver.Terminal().Write(kSecond + "\r\n");
    EXPECT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == kSecond + "\r\n"; })) << program.Log();
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST(ReconnectProgramTest, ProgramStartedBeforeTheReceiverOpensItWhenItComes)
{
    Receiver receiver;
    receiver.Unplug();
    TempFolder folder;
    ProgramProcess program(receiver.LinkPath(), folder.Path(), {"--reconnect"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(program.Running()) << program.Log();

    receiver.PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return program.HasOpen(receiver.Terminal().Path()); })) << program.Log();
    receiver.Terminal().Write(kFirst + "\r\n");
    EXPECT_TRUE(WaitUntil([&] { return folder.Read("mmfile.dat") == kFirst + "\r\n"; })) << program.Log();
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
}

} // namespace
