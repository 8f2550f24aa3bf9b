#pragma once

#include "comm/SourceLink.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QTcpSocket>
#include <QTimer>

// NMEA text read from a TCP stream (a phone app, ser2net, a multiplexer), as
// given by tcp://HOST:PORT. Nothing is ever sent to it.
//
// Connecting does not hold up the event loop: Open only starts it. A name is
// looked up in the background, and its addresses are tried in turn, each with
// its share of the connect time, so one that swallows the handshake (an IPv6
// address without a route, say) cannot hide one that works. Failures
// therefore all arrive as Lost: 8030 refused, 8031 host not found, 8034 not
// reachable for another reason (no route, no answer in time) while
// connecting; 8032 once connected (the source closed it, the network failed).
class TcpLink : public SourceLink {
    Q_OBJECT

public:
    // A link to `host` (a name or an address literal) at `port`.
    TcpLink(const QString& host, quint16 port, QObject* parent = nullptr);
    ~TcpLink() override;

    // Starts connecting; never raises.
    void Open() override;
    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override;
    [[nodiscard]] bool Connecting() const override { return reporting_ && !connected_; }

protected:
    // For a link that talks to its source: the socket is opened for writing too.
    TcpLink(const QString& host, quint16 port, QIODevice::OpenMode mode, QObject* parent);

    // What runs at the other end, as the messages name it.
    [[nodiscard]] virtual QString ServerName() const;

    // Runs once the connection stands.
    virtual void OnConnected() { }

    // Runs when the socket has new bytes.
    virtual void OnData() { emit Arrived(); }

    // Starts looking up the host name in the background; the answer goes
    // to ConnectInTurn, or fails the link.
    virtual void LookUp();

    // Connects to each of `addresses` in turn until one accepts, each with
    // its share of the connect time; what Open does once the host is known.
    void ConnectInTurn(const QList<QHostAddress>& addresses);

    QTcpSocket& Socket() { return socket_; }
    const QTcpSocket& Socket() const { return socket_; }

private:
    void OnLookedUp(const QHostInfo& info);
    void ConnectNext();
    void OnSocketConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnSocketDisconnected();
    void OnConnectTimeout();
    void AddressFailed(int number, const QString& text);
    void Fail(int number, const QString& text);
    void StopLookup();
    [[nodiscard]] QString Where() const;

    QTcpSocket socket_;
    QTimer connectTimer_; // the lookup's time, then each address's share
    QTimer nextTimer_; // the next address, tried outside the socket's own signal
    QString host_;
    quint16 port_;
    QIODevice::OpenMode mode_;
    QList<QHostAddress> untried_;
    QHostAddress trying_;
    int shareMs_ = 0;
    int lookupId_ = -1; // a lookup in progress
    int failureNumber_ = 0; // the most telling failure among the addresses tried
    QString failureText_;
    bool connected_ = false;
    bool reporting_ = false; // open, and no failure reported yet
};
