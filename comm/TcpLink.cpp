#include "comm/TcpLink.h"

#include "comm/CommError.h"

#include "comm/KeepAlive.h"

#include <algorithm>

namespace {

// As much as the socket holds before it leaves the rest to the kernel, as the
// serial device does.
constexpr qint64 kReadBufferSize = 64 * 1024;

// The system would go on trying to connect for about two minutes; a source on
// the local network answers in far less, and the user learns sooner.
constexpr int kConnectTimeoutMs = 20000;

// Each address of a name gets its share of the connect time, but never less
// than this: enough for a source on the local network or across the Internet.
constexpr int kMinShareMs = 5000;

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
    nextTimer_.setSingleShot(true);
    nextTimer_.setInterval(0);
    connect(&socket_, &QTcpSocket::connected, this, &TcpLink::OnSocketConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        if (reporting_ && connected_)
            OnData();
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpLink::OnSocketError);
    connect(&socket_, &QTcpSocket::disconnected, this, &TcpLink::OnSocketDisconnected);
    connect(&connectTimer_, &QTimer::timeout, this, &TcpLink::OnConnectTimeout);
    connect(&nextTimer_, &QTimer::timeout, this, &TcpLink::ConnectNext);
}

// The socket's destructor disconnects, and says so, after the rest of this
// link is gone: nothing it says then may reach the link.
TcpLink::~TcpLink()
{
    socket_.disconnect(this);
    StopLookup();
}

// A name is looked up off the event thread: a name server that never answers
// must not freeze the window.
void TcpLink::Open()
{
    connected_ = false;
    reporting_ = true;
    failureNumber_ = 0;
    failureText_.clear();
    const QHostAddress literal(host_);
    if (!literal.isNull()) {
        ConnectInTurn({literal});
        return;
    }
    LookUp();
}

void TcpLink::LookUp()
{
    connectTimer_.start(kConnectTimeoutMs);
    lookupId_ = QHostInfo::lookupHost(host_, this, &TcpLink::OnLookedUp);
}

void TcpLink::Close()
{
    reporting_ = false;
    connectTimer_.stop();
    nextTimer_.stop();
    StopLookup();
    untried_.clear();
    socket_.abort();
}

void TcpLink::StopLookup()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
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

void TcpLink::OnLookedUp(const QHostInfo& info)
{
    lookupId_ = -1;
    if (!reporting_)
        return;
    connectTimer_.stop();
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Fail(CommError::HostNotFound,
             QStringLiteral("The host \"%1\" was not found (%2). Check the name, and that this computer is on the "
                            "network that knows it.")
                 .arg(host_, info.errorString()));
        return;
    }
    ConnectInTurn(info.addresses());
}

void TcpLink::ConnectInTurn(const QList<QHostAddress>& addresses)
{
    untried_ = addresses;
    shareMs_ = std::max(kMinShareMs, kConnectTimeoutMs / static_cast<int>(std::max<qsizetype>(addresses.size(), 1)));
    ConnectNext();
}

// Out of addresses, the most telling failure among them is the one reported.
void TcpLink::ConnectNext()
{
    if (!reporting_ || connected_)
        return;
    if (untried_.isEmpty()) {
        Fail(failureNumber_, failureText_);
        return;
    }
    trying_ = untried_.takeFirst();
    socket_.abort();
    connectTimer_.start(shareMs_);
    socket_.connectToHost(trying_, port_, mode_);
}

void TcpLink::OnSocketConnected()
{
    connectTimer_.stop();
    connected_ = true;
    untried_.clear();
    if (!reporting_)
        return;
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    KeepAlive::Tune(socket_.socketDescriptor());
    OnConnected();
    emit Connected();
}

void TcpLink::OnSocketError(QAbstractSocket::SocketError error)
{
    const QString systemText = socket_.errorString();
    if (connected_) {
        // The question that follows names the sender; the reason does not repeat it.
        const QString why
            = error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("the other end closed it") : systemText;
        Fail(CommError::ConnectionLost,
             QStringLiteral("The connection to %1 was lost (%2). Is %3 still running, and the network up?")
                 .arg(Where(), why, ServerName()));
        return;
    }
    if (error == QAbstractSocket::ConnectionRefusedError) {
        AddressFailed(CommError::ConnectionRefused,
                      QStringLiteral("Nothing accepts connections at %1 (%2). Is %3 running, and is %4 its port?")
                          .arg(Where(), systemText, ServerName())
                          .arg(port_));
        return;
    }
    AddressFailed(
        CommError::SourceUnreachable,
        QStringLiteral("%1 could not be reached (%2). Check the address and the network.").arg(Where(), systemText));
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

// Either the lookup or one address's share of the connect time ran out.
void TcpLink::OnConnectTimeout()
{
    if (connected_ || !reporting_)
        return;
    if (lookupId_ >= 0) {
        StopLookup();
        Fail(CommError::HostNotFound,
             QStringLiteral("The host \"%1\" could not be looked up within %2 seconds. Check the name and the "
                            "network's name server.")
                 .arg(host_)
                 .arg(kConnectTimeoutMs / 1000));
        return;
    }
    AddressFailed(
        CommError::SourceUnreachable,
        QStringLiteral("%1 did not answer within %2 seconds. Check the address, the network and any firewall.")
            .arg(Where())
            .arg(shareMs_ / 1000));
}

// The next address is tried on the next turn of the event loop, outside the
// socket's own signal. A refusal says most (a server is there, on another
// port or not running); otherwise the first address's failure counts.
void TcpLink::AddressFailed(int number, const QString& text)
{
    if (!reporting_)
        return;
    connectTimer_.stop();
    if (failureNumber_ == 0 || (number == CommError::ConnectionRefused && failureNumber_ != number)) {
        failureNumber_ = number;
        failureText_ = text;
    }
    nextTimer_.start();
}

// The first failure counts. The socket itself is dropped by the component's
// close on the next turn of the event loop, outside the socket's own signal.
void TcpLink::Fail(int number, const QString& text)
{
    if (!reporting_)
        return;
    reporting_ = false;
    connectTimer_.stop();
    nextTimer_.stop();
    emit Lost(number, text);
}
