#include "comm/GpsdLink.h"

#include <QByteArray>

namespace {

constexpr char kWatchNmea[] = "?WATCH={\"enable\":true,\"nmea\":true}\n";

// Filtered lines held at most before the socket is left to hold the rest, so
// memory stays bounded while nobody takes the characters.
constexpr std::size_t kReadyLimit = 64 * 1024;

constexpr qint64 kChunk = 16 * 1024;

} // namespace

GpsdLink::GpsdLink(const QString& host, quint16 port, QObject* parent)
    : TcpLink(host, port, QIODevice::ReadWrite, parent)
{
}

void GpsdLink::Close()
{
    TcpLink::Close();
    filter_.Reset();
    ready_.clear();
}

std::size_t GpsdLink::Read(char* into, std::size_t capacity)
{
    const std::size_t count = Drain(ready_, into, capacity);
    Pump();
    return count;
}

QString GpsdLink::ServerName() const
{
    return QStringLiteral("gpsd");
}

void GpsdLink::OnConnected()
{
    Socket().write(kWatchNmea);
}

void GpsdLink::OnData()
{
    Pump();
    if (!ready_.empty())
        emit Arrived();
}

void GpsdLink::Pump()
{
    while (ready_.size() < kReadyLimit && Socket().bytesAvailable() > 0) {
        const QByteArray chunk = Socket().read(kChunk);
        filter_.Feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())), ready_);
    }
}
