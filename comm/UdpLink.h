#pragma once

#include "comm/DatagramLines.h"
#include "comm/SourceLink.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QUdpSocket>

#include <memory>
#include <string>
#include <vector>

// NMEA text in UDP datagrams, as given by udp://[HOST]:PORT: listens on that
// local address (every local address when HOST is empty; every address a name
// such as "localhost" stands for; a multicast group's address is joined) and
// reads each datagram as text, in lines as DatagramLines makes them: a
// sentence split over two datagrams is joined, one cut short is dropped, and
// one sender's lines never run into another's. Nothing is sent.
//
// An address literal is listened on at once, and a failure raised by Open
// (CommError 8033). A name is looked up in the background, so a name server
// that never answers cannot freeze the window: meanwhile the link is
// connecting, and a failure arrives as Lost (8031 for a name that does not
// resolve, 8033 as above). Once listening there is no connection to lose, so
// no Lost follows.
class UdpLink final : public SourceLink {
    Q_OBJECT

public:
    // A link listening on `host` (empty: every local address) at `port`.
    UdpLink(const QString& host, quint16 port, QObject* parent = nullptr);
    ~UdpLink() override;

    // Starts listening, or looking up the name to listen on; raises CommError 8033.
    void Open() override;
    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override { return ready_.size(); }
    [[nodiscard]] bool Connecting() const override { return lookupId_ >= 0; }

private:
    void OnLookedUp(const QHostInfo& info);
    // Listens on every one of `addresses`; raises CommError 8033.
    void Listen(const QList<QHostAddress>& addresses);
    void ListenOn(const QHostAddress& address);
    [[noreturn]] void ThrowCannotListen(const QString& where, const QString& systemText);
    void StopLookup();
    void OnReadyRead();
    void Pump();

    std::vector<std::unique_ptr<QUdpSocket>> sockets_;
    QString host_;
    quint16 port_;
    int lookupId_ = -1; // a lookup in progress
    DatagramLines lines_;
    std::string ready_; // lines received, not yet read
};
