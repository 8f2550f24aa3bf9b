#include "comm/UdpLink.h"

#include "comm/CommError.h"

#include <QByteArray>
#include <QHostInfo>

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
    connect(&socket_, &QUdpSocket::readyRead, this, &UdpLink::OnReadyRead);
}

// As for TCP: what the socket says while it is destroyed must not reach the link.
UdpLink::~UdpLink()
{
    socket_.disconnect(this);
}

void UdpLink::Open()
{
    const QHostAddress address = ListenAddress();
    // Not shared: if another program already listens on the port, the user
    // must hear of it rather than have the datagrams split between the two.
    if (!socket_.bind(address, port_, QAbstractSocket::DontShareAddress)) {
        const std::string systemText = socket_.errorString().toStdString();
        const std::string where = (host_.isEmpty() ? std::string("every local address") : host_.toStdString())
            + " port " + std::to_string(port_);
        socket_.close();
        throw CommError(
            CommError::AddressInUse,
            "Could not listen for UDP on " + where + " (" + systemText
                + "). Another program may be using the port, or the address is not one of this computer's.");
    }
}

// An address literal as is; a name (such as "localhost") is looked up once,
// here: it names one of this machine's own addresses, known without asking the
// network.
QHostAddress UdpLink::ListenAddress() const
{
    if (host_.isEmpty())
        return QHostAddress(QHostAddress::Any);
    const QHostAddress literal(host_);
    if (!literal.isNull())
        return literal;
    const QHostInfo info = QHostInfo::fromName(host_);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw CommError(CommError::HostNotFound,
                        "The host \"" + host_.toStdString() + "\" was not found (" + info.errorString().toStdString()
                            + "). Give one of this computer's addresses, or none to listen on all of them.");
    return info.addresses().constFirst();
}

void UdpLink::Close()
{
    socket_.close();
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
    while (ready_.size() < kReadyLimit && socket_.hasPendingDatagrams()) {
        QByteArray datagram(std::max<qint64>(socket_.pendingDatagramSize(), 0), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 size = socket_.readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        if (size < 0)
            return;
        const QByteArray sender = from.toString().toLatin1() + ' ' + QByteArray::number(fromPort);
        lines_.Take(std::string_view(sender.constData(), static_cast<std::size_t>(sender.size())),
                    std::string_view(datagram.constData(), static_cast<std::size_t>(size)), ready_);
    }
}
