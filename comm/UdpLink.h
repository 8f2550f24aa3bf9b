#pragma once

#include "comm/DatagramLines.h"
#include "comm/SourceLink.h"

#include <QUdpSocket>

#include <string>

// NMEA text in UDP datagrams, as given by udp://[HOST]:PORT: listens on that
// local address (every local address when HOST is empty) and reads each
// datagram as text, in lines as DatagramLines makes them: a sentence split
// over two datagrams is joined, one cut short is dropped, and one sender's
// lines never run into another's. Nothing is sent.
//
// Listening fails at once (CommError 8033, raised by Open; 8031 for a host
// name that does not resolve). Once listening there is no connection to lose,
// so no Lost follows.
class UdpLink final : public SourceLink {
    Q_OBJECT

public:
    // A link listening on `host` (empty: every local address) at `port`.
    UdpLink(const QString& host, quint16 port, QObject* parent = nullptr);
    ~UdpLink() override;

    // Starts listening; raises CommError 8033 or 8031.
    void Open() override;
    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override { return ready_.size(); }

private:
    [[nodiscard]] QHostAddress ListenAddress() const;
    void OnReadyRead();
    void Pump();

    QUdpSocket socket_;
    QString host_;
    quint16 port_;
    DatagramLines lines_;
    std::string ready_; // lines received, not yet read
};
