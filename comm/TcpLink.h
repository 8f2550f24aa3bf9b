#pragma once

#include "comm/SourceLink.h"

#include <QTcpSocket>
#include <QTimer>

// NMEA text read from a TCP stream (a phone app, ser2net, a multiplexer), as
// given by tcp://HOST:PORT. Nothing is ever sent to it.
//
// Connecting does not hold up the event loop: Open only starts it. Failures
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

    QTcpSocket& Socket() { return socket_; }
    const QTcpSocket& Socket() const { return socket_; }

private:
    void OnSocketConnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void OnSocketDisconnected();
    void OnConnectTimeout();
    void Fail(int number, const QString& text);
    [[nodiscard]] QString Where() const;

    QTcpSocket socket_;
    QTimer connectTimer_;
    QString host_;
    quint16 port_;
    QIODevice::OpenMode mode_;
    bool connected_ = false;
    bool reporting_ = false; // open, and no failure reported yet
};
