#include "comm/UdpLink.h"

#include "comm/CommError.h"

#include <QByteArray>

namespace {

// Datagrams held at most before the system is left to hold (and, when full,
// drop) the rest, so memory stays bounded while nobody takes the characters.
constexpr std::size_t kReadyLimit = 64 * 1024;

} // namespace

UdpLink::UdpLink(const QString& host, quint16 port, QObject* parent)
    : SourceLink(parent)
    , host_(host)
    , port_(port)
{
}

// As for TCP: what a socket says while it is destroyed must not reach the link.
UdpLink::~UdpLink()
{
    StopLookup();
    for (const auto& socket : sockets_)
        socket->disconnect(this);
}

void UdpLink::Open()
{
    if (host_.isEmpty()) {
        Listen({QHostAddress(QHostAddress::Any)});
        return;
    }
    const QHostAddress literal(host_);
    if (!literal.isNull()) {
        Listen({literal});
        return;
    }
    lookupId_ = QHostInfo::lookupHost(host_, this, &UdpLink::OnLookedUp);
}

void UdpLink::OnLookedUp(const QHostInfo& info)
{
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        emit Lost(CommError::HostNotFound,
                  QStringLiteral("The host \"%1\" was not found (%2). Give one of this computer's addresses, or "
                                 "none to listen on all of them.")
                      .arg(host_, info.errorString()));
        return;
    }
    try {
        Listen(info.addresses());
    } catch (const CommError& error) {
        emit Lost(error.ErrorNumber(), QString::fromStdString(error.what()));
        return;
    }
    emit Connected();
}

// Every address a name stands for (such as 127.0.0.1 and ::1 for
// "localhost"), or none at all.
void UdpLink::Listen(const QList<QHostAddress>& addresses)
{
    try {
        QList<QHostAddress> done;
        for (const QHostAddress& address : addresses) {
            if (!done.contains(address))
                ListenOn(address);
            done.append(address);
        }
    } catch (...) {
        sockets_.clear();
        throw;
    }
}

// A multicast group is joined on the wildcard address of its family, shared
// so that other programs may join it too. Any other address is not shared: if
// another program already listens on the port, the user must hear of it
// rather than have the datagrams split between the two.
void UdpLink::ListenOn(const QHostAddress& address)
{
    auto socket = std::make_unique<QUdpSocket>();
    const QString where = host_.isEmpty() ? QStringLiteral("every local address") : address.toString();
    if (address.isMulticast()) {
        const QHostAddress any(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                   : QHostAddress::AnyIPv4);
        if (!socket->bind(any, port_, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            ThrowCannotListen(where, socket->errorString());
        if (!socket->joinMulticastGroup(address))
            throw CommError(CommError::AddressInUse,
                            "Could not join the multicast group " + address.toString().toStdString() + " ("
                                + socket->errorString().toStdString()
                                + "). Check that the network this computer is on carries multicast.");
    } else if (!socket->bind(address, port_, QAbstractSocket::DontShareAddress)) {
        ThrowCannotListen(where, socket->errorString());
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &UdpLink::OnReadyRead);
    sockets_.push_back(std::move(socket));
}

void UdpLink::ThrowCannotListen(const QString& where, const QString& systemText)
{
    throw CommError(CommError::AddressInUse,
                    "Could not listen for UDP on " + where.toStdString() + " port " + std::to_string(port_) + " ("
                        + systemText.toStdString()
                        + "). Another program may be using the port, or the address is not one of this computer's.");
}

void UdpLink::StopLookup()
{
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
}

void UdpLink::Close()
{
    StopLookup();
    for (const auto& socket : sockets_)
        socket->disconnect(this);
    sockets_.clear();
    ready_.clear();
    lines_.Reset();
}

std::size_t UdpLink::Read(char* into, std::size_t capacity)
{
    const std::size_t count = Drain(ready_, into, capacity);
    Pump();
    return count;
}

void UdpLink::OnReadyRead()
{
    Pump();
    if (!ready_.empty())
        emit Arrived();
}

void UdpLink::Pump()
{
    for (const auto& socket : sockets_) {
        while (ready_.size() < kReadyLimit && socket->hasPendingDatagrams()) {
            QByteArray datagram(std::max<qint64>(socket->pendingDatagramSize(), 0), Qt::Uninitialized);
            QHostAddress from;
            quint16 fromPort = 0;
            const qint64 size = socket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
            if (size < 0)
                break;
            const QByteArray sender = from.toString().toLatin1() + ' ' + QByteArray::number(fromPort);
            lines_.Take(std::string_view(sender.constData(), static_cast<std::size_t>(sender.size())),
                        std::string_view(datagram.constData(), static_cast<std::size_t>(size)), ready_);
        }
    }
}
