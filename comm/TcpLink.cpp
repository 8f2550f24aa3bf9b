#include "comm/TcpLink.h"

#include "comm/CommError.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// As much as the socket holds before it leaves the rest to the kernel, as the
// serial device does.
constexpr qint64 kReadBufferSize = 64 * 1024;

// The system would go on trying to connect for about two minutes; a source on
// the local network answers in far less, and the user learns sooner.
constexpr int kConnectTimeoutMs = 20000;

// Keep-alive probes: the first after 20 s without traffic, then every 10 s;
// three unanswered ones end the connection, so a peer that vanished without a
// word (out of range, cable pulled) is found within a minute, not hours.
constexpr int kKeepAliveIdleSeconds = 20;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

void TuneKeepAlive(qintptr descriptor)
{
    const auto set = [descriptor](int name, int value) {
        ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, name, &value, sizeof(value));
    };
    set(TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    set(TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    set(TCP_KEEPCNT, kKeepAliveProbes);
}

} // namespace

TcpLink::TcpLink(const QString& host, quint16 port, QObject* parent)
    : TcpLink(host, port, QIODevice::ReadOnly, parent)
{
}

TcpLink::TcpLink(const QString& host, quint16 port, QIODevice::OpenMode mode, QObject* parent)
    : SourceLink(parent)
    , host_(host)
    , port_(port)
    , mode_(mode)
{
    socket_.setReadBufferSize(kReadBufferSize);
    connectTimer_.setSingleShot(true);
    connectTimer_.setInterval(kConnectTimeoutMs);
    connect(&socket_, &QTcpSocket::connected, this, &TcpLink::OnSocketConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        if (reporting_)
            OnData();
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpLink::OnSocketError);
    connect(&socket_, &QTcpSocket::disconnected, this, &TcpLink::OnSocketDisconnected);
    connect(&connectTimer_, &QTimer::timeout, this, &TcpLink::OnConnectTimeout);
}

// The socket's destructor disconnects, and says so, after the rest of this
// link is gone: nothing it says then may reach the link.
TcpLink::~TcpLink()
{
    socket_.disconnect(this);
}

void TcpLink::Open()
{
    connected_ = false;
    reporting_ = true;
    connectTimer_.start();
    socket_.connectToHost(host_, port_, mode_);
}

void TcpLink::Close()
{
    reporting_ = false;
    connectTimer_.stop();
    socket_.abort();
}

std::size_t TcpLink::Read(char* into, std::size_t capacity)
{
    return ReadDevice(socket_, into, capacity);
}

std::size_t TcpLink::Waiting() const
{
    return static_cast<std::size_t>(socket_.bytesAvailable());
}

QString TcpLink::ServerName() const
{
    return QStringLiteral("the server or app that sends the NMEA text");
}

QString TcpLink::Where() const
{
    // An IPv6 literal in brackets, as in the address the user gave.
    const QString host = host_.contains(u':') ? QStringLiteral("[%1]").arg(host_) : host_;
    return QStringLiteral("%1:%2").arg(host).arg(port_);
}

void TcpLink::OnSocketConnected()
{
    connectTimer_.stop();
    connected_ = true;
    if (!reporting_)
        return;
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    TuneKeepAlive(socket_.socketDescriptor());
    OnConnected();
    emit Connected();
}

void TcpLink::OnSocketError(QAbstractSocket::SocketError error)
{
    const QString systemText = socket_.errorString();
    if (connected_) {
        const QString why = error == QAbstractSocket::RemoteHostClosedError
            ? QStringLiteral("%1 closed the connection").arg(ServerName())
            : systemText;
        Fail(CommError::ConnectionLost,
             QStringLiteral("The connection to %1 was lost (%2). Is %3 still running, and the network up?")
                 .arg(Where(), why, ServerName()));
        return;
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        Fail(CommError::ConnectionRefused,
             QStringLiteral("Nothing accepts connections at %1 (%2). Is %3 running, and is %4 its port?")
                 .arg(Where(), systemText, ServerName())
                 .arg(port_));
        return;
    case QAbstractSocket::HostNotFoundError:
        Fail(CommError::HostNotFound,
             QStringLiteral("The host \"%1\" was not found (%2). Check the name, and that this computer is on the "
                            "network that knows it.")
                 .arg(host_, systemText));
        return;
    default:
        Fail(CommError::SourceUnreachable,
             QStringLiteral("%1 could not be reached (%2). Check the address and the network.")
                 .arg(Where(), systemText));
        return;
    }
}

// Normally preceded by an error that has already been reported; this covers a
// connection that ends without one.
void TcpLink::OnSocketDisconnected()
{
    if (connected_)
        Fail(CommError::ConnectionLost,
             QStringLiteral("The connection to %1 was lost (it was closed). Is %2 still running?")
                 .arg(Where(), ServerName()));
}

void TcpLink::OnConnectTimeout()
{
    if (connected_)
        return;
    Fail(CommError::SourceUnreachable,
         QStringLiteral("%1 did not answer within %2 seconds. Check the address, the network and any firewall.")
             .arg(Where())
             .arg(kConnectTimeoutMs / 1000));
}

// The first failure counts. The socket itself is dropped by the component's
// close on the next turn of the event loop, outside the socket's own signal.
void TcpLink::Fail(int number, const QString& text)
{
    if (!reporting_)
        return;
    reporting_ = false;
    connectTimer_.stop();
    emit Lost(number, text);
}
