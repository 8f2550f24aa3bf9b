#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/PortControl.h"
#include "comm/TcpLink.h"
#include "pipeline/LineAssembler.h"
#include "pipeline/Module3.h"
#include "pipeline/NmeaChecksum.h"
#include "pipeline/SentenceDisplay.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class RecordingDisplay : public SentenceDisplay {
public:
    void ShowSentence(std::string_view sentence) override { shown.emplace_back(sentence); }
    std::vector<std::string> shown;
};

// A position report with a valid checksum, numbered so that order shows.
std::string Rmc(int number)
{
    return NmeaChecksum::Frame("GPRMC," + std::to_string(100000 + number)
                               + ".00,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
}

std::string Gga(int number)
{
    return NmeaChecksum::Frame("GPGGA," + std::to_string(100000 + number)
                               + ".00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
}

// A port number nothing listens on right now, from the system's free ones.
quint16 FreeTcpPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

quint16 FreeUdpPort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    return probe.localPort();
}

// The component opened by the port control, as "Go" does, feeding the real
// pipeline whose hand-off files go to a temporary folder.
class NetworkSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetOnComm([this] { assembler.OnComm(port); });
    }

    void Open(const QString& address)
    {
        port.SetPortName(address);
        control.Start();
    }

    bool WaitForShown(std::size_t count)
    {
        return QTest::qWaitFor([&] { return display.shown.size() >= count; }, kGuardMs);
    }

    bool WaitForLost()
    {
        return QTest::qWaitFor([&] { return lost.count() > 0; }, kGuardMs);
    }

    // The lost port reports once, is closed, and leaves the event loop idle.
    void ExpectLostOnceWithoutSpinning(int number)
    {
        ASSERT_TRUE(WaitForLost());
        EXPECT_EQ(lost.first().at(0).toInt(), number) << lost.first().at(1).toString().toStdString();
        EXPECT_FALSE(lost.first().at(1).toString().isEmpty());
        EXPECT_FALSE(port.PortOpen());
        const double before = CpuSeconds();
        QTest::qWait(500);
        EXPECT_LT(CpuSeconds() - before, 0.25) << "the event loop must idle, not spin on the dead source";
        EXPECT_EQ(lost.count(), 1);
    }

    // The open fails at once with `number`, leaving the port closed.
    void ExpectOpenRaises(const QString& address, int number)
    {
        try {
            Open(address);
            FAIL() << "expected CommError " << number;
        } catch (const CommError& error) {
            EXPECT_EQ(error.ErrorNumber(), number) << error.what();
        }
        EXPECT_FALSE(port.PortOpen());
    }

    TempFolder folder;
    RecordingDisplay display;
    Module3 pipeline {folder.Path(), &display};
    LineAssembler assembler {pipeline};
    CommPort port;
    PortControl control {port, pipeline.Files()};
    QSignalSpy lost {&port, &CommPort::PortLost};
};

// ---- tcp:// ----

class TcpSourceTest : public NetworkSourceTest {
protected:
    void OpenAndAccept()
    {
        if (!server.isListening()) {
            ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        }
        Open(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
        ASSERT_TRUE(port.PortOpen()); // open while it connects
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kGuardMs));
        peer.reset(server.nextPendingConnection());
    }

    void Send(const std::string& bytes)
    {
        peer->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer->flush();
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
};

TEST_F(TcpSourceTest, HandsOffEverySentenceByteExactAndInOrder)
{
    OpenAndAccept();
    std::vector<std::string> expected;
    std::string stream = "noise before the first line end ";
    for (int i = 0; i < 200; ++i) {
        stream += Gga(i) + "\r\n" + Rmc(i) + "\r\n";
        expected.push_back(Rmc(i));
    }
    expected.push_back("\xe9\x80 " + NmeaChecksum::Frame(std::string("GPRMC,8bit\0kept", 15)));
    stream += expected.back() + "\r\n";
    // Sent in pieces that cut sentences anywhere: lines must still come out whole.
    for (std::size_t at = 0; at < stream.size(); at += 97) {
        Send(stream.substr(at, 97));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitForShown(expected.size()));
    EXPECT_THAT(display.shown, ElementsAreArray(expected));
    EXPECT_EQ(folder.Read("mmfile.dat"), expected.back() + "\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_EQ(peer->bytesAvailable(), 0) << "nothing is ever sent to a tcp:// source";
}

TEST_F(TcpSourceTest, ServerClosingIsALostConnection)
{
    OpenAndAccept();
    Send(Rmc(1) + "\r\n" + "$GPRMC,cut");
    ASSERT_TRUE(WaitForShown(1));
    peer->close();
    ExpectLostOnceWithoutSpinning(CommError::ConnectionLost);
    // The window answers a lost port with Stop, which removes the hand-off files.
    control.Stop();
    EXPECT_TRUE(folder.Names().empty());
}

TEST_F(TcpSourceTest, PortWorksAgainOnceTheServerIsBack)
{
    OpenAndAccept();
    peer->close();
    ASSERT_TRUE(WaitForLost());
    OpenAndAccept();
    Send(Rmc(2) + "\r\n");
    ASSERT_TRUE(WaitForShown(1));
    EXPECT_EQ(display.shown.back(), Rmc(2));
}

TEST_F(TcpSourceTest, StopWhileConnectingIsQuiet)
{
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Open(QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()));
    control.Stop();
    QTest::qWait(300);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(lost.count(), 0);
}

// The descriptor of this process's TCP socket whose local port is `port`; -1 if none.
int OwnTcpSocketOnPort(quint16 port)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_storage address {};
        socklen_t size = sizeof(address);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == port)
            return fd;
    }
    return -1;
}

int SocketOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof(value);
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

class TcpKeepAliveTable : public TcpSourceTest, public ::testing::WithParamInterface<const char*> { };

// A peer that vanishes without a word (a phone out of range, a pulled cable)
// is found by the system's keep-alive probes within a minute.
TEST_P(TcpKeepAliveTable, FindsADeadPeerWithinAMinute)
{
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Open(QStringLiteral("%1://127.0.0.1:%2").arg(QString::fromLatin1(GetParam())).arg(server.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kGuardMs));
    peer.reset(server.nextPendingConnection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connecting(); }, kGuardMs));
    const int fd = OwnTcpSocketOnPort(peer->peerPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(idle + interval * count, 60) << idle << " + " << interval << " * " << count;
}

INSTANTIATE_TEST_SUITE_P(Schemes, TcpKeepAliveTable, ::testing::Values("tcp", "gpsd"),
                         [](const auto& info) { return std::string(info.param); });

// A link to a name that stands for `addresses`, in that order, as a name
// server could answer; connecting to them is the real thing.
class KnownAddressesLink final : public TcpLink {
public:
    KnownAddressesLink(quint16 port, QList<QHostAddress> addresses)
        : TcpLink(QStringLiteral("receiver.example"), port)
        , addresses_(std::move(addresses))
    {
    }

protected:
    void LookUp() override { ConnectInTurn(addresses_); }

private:
    QList<QHostAddress> addresses_;
};

// A listener on [::1] whose queue is full, so it drops every further
// handshake, as an address without a working route swallows it.
class SwallowingListener {
public:
    // Listens on `port`; false if the port is taken on [::1].
    bool Listen(quint16 port)
    {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 0) != 0)
            return false;
        filler_.connectToHost(QHostAddress::LocalHostIPv6, port);
        return filler_.waitForConnected(kGuardMs);
    }

    ~SwallowingListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
    QTcpSocket filler_;
};

// An address that swallows the handshake gets its share of the connect time
// and no more: the next address, which works, is still reached.
TEST(TcpAddressesTest, AnAddressThatSwallowsTheHandshakeDoesNotHideOneThatWorks)
{
    QTcpServer server;
    SwallowingListener swallower;
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        server.close();
        ready = server.listen(QHostAddress::LocalHost, 0) && swallower.Listen(server.serverPort());
    }
    ASSERT_TRUE(ready);
    KnownAddressesLink link(server.serverPort(), {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost});
    QSignalSpy connected(&link, &SourceLink::Connected);
    QSignalSpy lost(&link, &SourceLink::Lost);
    link.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected.count() > 0 || lost.count() > 0; }, 3 * kGuardMs));
    EXPECT_EQ(lost.count(), 0) << lost.value(0).value(1).toString().toStdString();
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(kGuardMs));
    link.Close();
}

struct UnreachableCase {
    const char* name;
    QString address; // %1 is a port nothing listens on
    int number;
};

class TcpUnreachableTable : public NetworkSourceTest, public ::testing::WithParamInterface<UnreachableCase> { };

// Connecting never holds up the event loop: the open returns with the port
// open, and the failure arrives later as a lost port with its own number, even
// when the system refuses the connect at once.
TEST_P(TcpUnreachableTable, FailureArrivesAsLostPortWithItsNumber)
{
    Open(GetParam().address.arg(FreeTcpPort()));
    EXPECT_TRUE(port.PortOpen());
    EXPECT_EQ(lost.count(), 0) << "a failure is reported after the open returns";
    ExpectLostOnceWithoutSpinning(GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TcpUnreachableTable,
    ::testing::Values(
        UnreachableCase {"TcpRefused", QStringLiteral("tcp://127.0.0.1:%1"), CommError::ConnectionRefused},
        UnreachableCase {"TcpUnknownHost", QStringLiteral("tcp://nonexistent.invalid:%1"), CommError::HostNotFound},
        UnreachableCase {"GpsdRefused", QStringLiteral("gpsd://127.0.0.1:%1"), CommError::ConnectionRefused},
        UnreachableCase {"GpsdUnknownHost", QStringLiteral("gpsd://nonexistent.invalid:%1"), CommError::HostNotFound},
        UnreachableCase {"UdpUnknownHost", QStringLiteral("udp://nonexistent.invalid:%1"), CommError::HostNotFound},
        // The broadcast address: Linux refuses a TCP connect to it at once
        // (network unreachable), inside the call that starts connecting.
        UnreachableCase {"TcpUnreachableAtOnce", QStringLiteral("tcp://255.255.255.255:%1"),
                         CommError::SourceUnreachable},
        UnreachableCase {"GpsdUnreachableAtOnce", QStringLiteral("gpsd://255.255.255.255:%1"),
                         CommError::SourceUnreachable}),
    [](const auto& info) { return std::string(info.param.name); });

// --port refuses such text before any window; the component still says what is wrong.
TEST_F(NetworkSourceTest, MalformedAddressRaisesOpenFailed)
{
    ExpectOpenRaises(QStringLiteral("tcp://no-port-given"), CommError::PortOpenFailed);
}

// ---- udp:// ----

class UdpSourceTest : public NetworkSourceTest {
protected:
    void OpenListening()
    {
        udpPort = FreeUdpPort();
        Open(QStringLiteral("udp://127.0.0.1:%1").arg(udpPort));
        ASSERT_TRUE(port.PortOpen());
    }

    void SendDatagram(const std::string& bytes)
    {
        ASSERT_EQ(
            sender.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost, udpPort),
            static_cast<qint64>(bytes.size()));
    }

    QUdpSocket sender;
    quint16 udpPort = 0;
};

TEST_F(UdpSourceTest, HandsOffEverySentenceByteExactAndInOrder)
{
    OpenListening();
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        // Several sentences a datagram, as multiplexers send them.
        SendDatagram(Gga(i) + "\r\n" + Rmc(i) + "\r\n");
        expected.push_back(Rmc(i));
        if (i % 10 == 9) {
            ASSERT_TRUE(WaitForShown(expected.size())); // keep within the system's datagram queue
        }
    }
    ASSERT_TRUE(WaitForShown(expected.size()));
    EXPECT_THAT(display.shown, ElementsAreArray(expected));
    EXPECT_EQ(folder.Read("mmfile.dat"), expected.back() + "\r\n");
}

// A datagram is a whole message: its last line ends with it, even without a
// line end, and never runs into the next datagram's first sentence.
TEST_F(UdpSourceTest, DatagramWithoutLineEndEndsItsLine)
{
    OpenListening();
    SendDatagram(Rmc(1));
    SendDatagram(Rmc(2) + "\r\n");
    SendDatagram(""); // an empty datagram is nothing
    SendDatagram("$GPRMC,lone-cr\r");
    SendDatagram(Rmc(3));
    ASSERT_TRUE(WaitForShown(4));
    EXPECT_THAT(display.shown, ElementsAreArray({Rmc(1), Rmc(2), std::string("$GPRMC,lone-cr"), Rmc(3)}));
}

struct SplitCase {
    const char* name;
    std::vector<std::pair<int, std::string>> datagrams; // from sender 0 or 1, in order
    std::vector<std::string> shown;
};

class UdpSplitSentenceTable : public UdpSourceTest, public ::testing::WithParamInterface<SplitCase> { };

// A sentence split over two datagrams is never handed off cut short: a tail
// without a line end is a whole line only when it ends in its checksum;
// otherwise it waits for the same sender's next datagram, and is dropped if
// that one starts a new sentence. A last datagram that is surely whole shows
// that everything before it has been taken.
TEST_P(UdpSplitSentenceTable, NoSentenceIsHandedOffCutShort)
{
    OpenListening();
    QUdpSocket other;
    QUdpSocket* senders[] = {&sender, &other};
    for (const auto& [from, bytes] : GetParam().datagrams) {
        ASSERT_EQ(senders[from]->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                                               udpPort),
                  static_cast<qint64>(bytes.size()));
        QTest::qWait(20); // in order, as one sender's datagrams arrive on a real network
    }
    ASSERT_TRUE(WaitForShown(GetParam().shown.size()));
    QTest::qWait(200);
    EXPECT_THAT(display.shown, ElementsAreArray(GetParam().shown));
}

const std::string kWhole = Rmc(1);
const std::string kHead = kWhole.substr(0, 30); // cut inside the longitude
const std::string kRest = kWhole.substr(30) + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Datagrams, UdpSplitSentenceTable,
    ::testing::Values(
        SplitCase {"JoinedWithTheSameSendersNext", {{0, kHead}, {0, kRest}}, {kWhole}},
        SplitCase {"HeadAfterWholeLinesInOneDatagram", {{0, Gga(1) + "\r\n" + kHead}, {0, kRest}}, {kWhole}},
        SplitCase {"DroppedWhenTheNextStartsASentence", {{0, kHead}, {0, Rmc(2) + "\r\n"}}, {Rmc(2)}},
        SplitCase {"DroppedWhenTheNextStartsAnEncapsulatedOne", {{0, kHead}, {0, "!AIVDM,1\r\n" + Rmc(2)}}, {Rmc(2)}},
        SplitCase {"NeverJoinedWithAnotherSender", {{0, kHead}, {1, "X*00\r\n"}, {0, kRest}}, {kWhole}},
        SplitCase {"EndingInItsChecksumIsWhole", {{0, Rmc(3)}, {0, Rmc(4)}}, {Rmc(3), Rmc(4)}},
        // A datagram lost between a head and an unrelated continuation must
        // not splice them into a position ("$GPRMC,...,4807.074").
        SplitCase {"NeverSplicedAcrossALostDatagram",
                   {{0, Rmc(1) + "\r\n" + kHead}, {0, "74\r\n" + Gga(2) + "\r\n" + Rmc(3) + "\r\n"}},
                   {Rmc(1), Rmc(3)}},
        SplitCase {"JoinedWithoutAChecksumIsDropped",
                   {{0, "$GPRMC,100001,A"}, {0, ",4807.038,N\r\n"}, {0, Rmc(5) + "\r\n"}},
                   {Rmc(5)}},
        SplitCase {"JoinedOverThreeDatagrams",
                   {{0, kWhole.substr(0, 20)}, {0, kWhole.substr(20, 20)}, {0, kWhole.substr(40) + "\r\n"}},
                   {kWhole}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpSourceTest, StopEndsListeningSoThePortIsFreeAgain)
{
    OpenListening();
    control.Stop();
    QUdpSocket other;
    EXPECT_TRUE(other.bind(QHostAddress::LocalHost, udpPort, QAbstractSocket::DontShareAddress));
}

TEST_F(UdpSourceTest, PortAlreadyBoundRaisesAddressInUse)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    ExpectOpenRaises(QStringLiteral("udp://127.0.0.1:%1").arg(holder.localPort()), CommError::AddressInUse);
    ExpectOpenRaises(QStringLiteral("udp://:%1").arg(holder.localPort()), CommError::AddressInUse);
}

TEST_F(UdpSourceTest, AddressNotOfThisMachineRaisesAddressInUse)
{
    // 192.0.2.1 is reserved for documentation: never one of this machine's.
    ExpectOpenRaises(QStringLiteral("udp://192.0.2.1:%1").arg(FreeUdpPort()), CommError::AddressInUse);
}

// A name is looked up off the event thread, and listened on at every address
// it stands for.
TEST_F(UdpSourceTest, NameIsListenedOnAtEveryAddressItStandsFor)
{
    udpPort = FreeUdpPort();
    Open(QStringLiteral("udp://localhost:%1").arg(udpPort));
    ASSERT_TRUE(port.PortOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connecting() || lost.count() > 0; }, kGuardMs));
    ASSERT_EQ(lost.count(), 0) << lost.value(0).value(1).toString().toStdString();
    const QList<QHostAddress> addresses = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
    ASSERT_FALSE(addresses.isEmpty());
    std::vector<std::string> expected;
    for (const QHostAddress& address : addresses) {
        const std::string sentence = Rmc(static_cast<int>(expected.size()));
        ASSERT_GT(sender.writeDatagram(QByteArray::fromStdString(sentence + "\r\n"), address, udpPort), 0);
        expected.push_back(sentence);
        ASSERT_TRUE(WaitForShown(expected.size())) << address.toString().toStdString();
    }
    EXPECT_THAT(display.shown, ElementsAreArray(expected));
}

// The group is joined, so datagrams sent to it arrive.
TEST_F(UdpSourceTest, MulticastGroupIsJoined)
{
    udpPort = FreeUdpPort();
    const QHostAddress group(QStringLiteral("239.255.77.1"));
    Open(QStringLiteral("udp://%1:%2").arg(group.toString()).arg(udpPort));
    ASSERT_TRUE(port.PortOpen());
    const QByteArray sentence = QByteArray::fromStdString(Rmc(7) + "\r\n");
    if (sender.writeDatagram(sentence, group, udpPort) < 0)
        GTEST_SKIP() << "this machine cannot send to a multicast group: " << sender.errorString().toStdString();
    ASSERT_TRUE(WaitForShown(1));
    EXPECT_EQ(display.shown.front(), Rmc(7));
}

// ---- gpsd:// ----

// The real gpsd, started by the test on a private port and fed through a
// pseudo-terminal; it is reached through a link whose name holds "$GPRMC", so
// gpsd's JSON answers (which name the device) would be handed off were any
// JSON line to get through.
class GpsdSourceTest : public NetworkSourceTest {
protected:
    void SetUp() override
    {
        NetworkSourceTest::SetUp();
        devicePath = folder.PathOf("$GPRMC-receiver");
        ASSERT_EQ(QFile::link(QString::fromStdString(terminal.Path()), QString::fromStdString(devicePath)), true);
        gpsdPort = FreeTcpPort();
        gpsd.setProcessChannelMode(QProcess::ForwardedChannels);
        gpsd.start(QStringLiteral("gpsd"),
                   {"-N", "-n", "-b", "-S", QString::number(gpsdPort), "-F",
                    QString::fromStdString(folder.PathOf("gpsd.sock")), QString::fromStdString(devicePath)});
        ASSERT_TRUE(gpsd.waitForStarted(kGuardMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Listening(); }, kGuardMs)) << "gpsd did not listen";
    }

    void TearDown() override
    {
        gpsd.kill();
        gpsd.waitForFinished(kGuardMs);
    }

    bool Listening()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, gpsdPort);
        return probe.waitForConnected(200);
    }

    // Sends sentences until gpsd has recognized the receiver and relays them;
    // returns how many were shown meanwhile.
    std::size_t WarmUp()
    {
        for (int i = 0; i < 200 && display.shown.empty(); ++i) {
            terminal.Write(Rmc(900000) + "\r\n");
            QTest::qWait(50);
        }
        EXPECT_FALSE(display.shown.empty()) << "gpsd relayed nothing";
        QTest::qWait(300); // the last warm-up sentences arrive
        return display.shown.size();
    }

    PseudoTerminal terminal;
    std::string devicePath;
    quint16 gpsdPort = 0;
    QProcess gpsd;
};

TEST_F(GpsdSourceTest, HandsOffRelayedSentencesByteExactAndInOrderAndNoJson)
{
    Open(QStringLiteral("gpsd://127.0.0.1:%1").arg(gpsdPort));
    const std::size_t warm = WarmUp();
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        terminal.Write(Gga(i) + "\r\n" + Rmc(i) + "\r\n");
        expected.push_back(Rmc(i));
        if (i % 10 == 9) {
            ASSERT_TRUE(WaitForShown(warm + expected.size()));
        }
    }
    ASSERT_TRUE(WaitForShown(warm + expected.size()));
    const std::vector<std::string> relayed(display.shown.begin() + static_cast<std::ptrdiff_t>(warm),
                                           display.shown.end());
    EXPECT_THAT(relayed, ElementsAreArray(expected));
    for (const std::string& line : display.shown)
        EXPECT_EQ(line.front(), '$') << "not an NMEA sentence: " << line;
    EXPECT_EQ(folder.Read("mmfile.dat"), expected.back() + "\r\n");
}

TEST_F(GpsdSourceTest, GpsdKilledIsALostConnection)
{
    Open(QStringLiteral("gpsd://127.0.0.1:%1").arg(gpsdPort));
    WarmUp();
    gpsd.kill();
    ExpectLostOnceWithoutSpinning(CommError::ConnectionLost);
}

} // namespace
