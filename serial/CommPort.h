#pragma once

#include "pipeline/ReceiveSource.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The serial communications component: a port with fixed line settings whose
// received characters are taken one notification at a time.
//
// The contract its user relies on: while the port is open and characters wait,
// "characters received" notifications keep coming (on the event thread, one
// at a time) until every character has been taken through Input(); once the
// port is closed, no notification arrives. Notifications are delivered in
// bounded batches so the event loop stays free for clicks under a flood.
// Failures raise CommError.
class CommPort final : public QObject, public ReceiveSource {
    Q_OBJECT

public:
    // A closed port on /dev/ttyUSB0 at 4800 baud, 8 data bits, no parity, 1 stop bit.
    explicit CommPort(QObject* parent = nullptr);

    // The device path to open.
    void SetPortName(const QString& path) { portName_ = path; }
    const QString& PortName() const { return portName_; }

    // The line speed used by the next open.
    void SetBaudRate(std::int32_t baud) { baudRate_ = baud; }
    std::int32_t BaudRate() const { return baudRate_; }

    // How many characters one Input() takes at most; 0 takes all the component holds.
    void SetInputLen(std::int16_t count) { inputLen_ = count; }

    // How many characters must wait before a receive notification; 0 disables them.
    void SetRThreshold(std::int16_t count) { rThreshold_ = count; }

    // Opens (true) or closes (false) the port. Opening an open port raises
    // PortAlreadyOpen and leaves it open; a failed open raises and leaves it
    // closed. Closing a closed port does nothing. Closing drops waiting characters.
    void SetPortOpen(bool open);
    bool PortOpen() const { return open_; }

    std::int16_t CommEvent() const override { return commEvent_; }
    std::int16_t InBufferCount() const override
    {
        return static_cast<std::int16_t>(std::min<std::size_t>(Waiting(), kMaxCount));
    }

    std::string_view Input() override
    {
        if (taken_ == received_)
            Refill();
        const std::size_t held = received_ - taken_;
        const std::size_t count = inputLen_ > 0 ? std::min<std::size_t>(held, inputLen_) : held;
        const std::string_view characters(buffer_.data() + taken_, count);
        taken_ += count;
        return characters;
    }

    // Sets the handler called for each notification (OnComm). It runs once per
    // received character, so it is neither a signal nor a type-erased call:
    // the delivery loop is compiled together with the handler, and only the
    // start of each turn goes through a function object.
    template <typename Handler> void SetOnComm(Handler handler)
    {
        deliverTurn_ = [this, handler]() mutable { return DeliverTurn(handler); };
    }

signals:
    // The open port failed (device unplugged, line hung up); it is already closed.
    void PortLost(int number, const QString& text);

private:
    static constexpr std::size_t kMaxCount = 32767; // counts are 16-bit

    // Notifications per turn of the event loop: about a millisecond of work,
    // so a click on "Stop" is never held up by a flood of input.
    static constexpr int kNotificationsPerTurn = 16 * 1024;

    // One turn of notifications; true if characters still wait after it. A
    // handler that takes nothing ends the round: the next arrival starts a
    // new one, so a handler that ignores notifications cannot make it spin.
    // The threshold is read once a turn; closing the port from the handler
    // ends the turn at once.
    template <typename Handler> bool DeliverTurn(Handler& handler)
    {
        const std::size_t threshold = static_cast<std::size_t>(rThreshold_);
        for (int i = 0; i < kNotificationsPerTurn; ++i) {
            const std::size_t before = Waiting();
            if (!open_ || before < threshold)
                return false;
            commEvent_ = kEventReceive;
            handler();
            commEvent_ = 0;
            if (Waiting() >= before)
                return false;
        }
        return true;
    }

    void OnPortError(QSerialPort::SerialPortError error);
    void CloseLostPort(const QString& text);
    void DeliverNotifications();
    void ScheduleDelivery();
    // Characters waiting: those taken from the serial layer and not yet read,
    // and those the serial layer still holds. Runs several times per character.
    std::size_t Waiting() const { return received_ - taken_ + serialHeld_; }
    void OnSerialData();
    void Refill();
    void DropReceived();
    [[noreturn]] void ThrowOpenError();

    QSerialPort port_;
    QString portName_ = QStringLiteral("/dev/ttyUSB0");
    std::int32_t baudRate_ = 4800;
    std::int16_t inputLen_ = 0;
    std::int16_t rThreshold_ = 0;
    std::int16_t commEvent_ = 0;
    std::vector<char> buffer_;
    std::size_t received_ = 0;
    std::size_t taken_ = 0;
    std::size_t serialHeld_ = 0; // the serial layer's buffer, known without asking it per character
    bool open_ = false;
    bool deliveryScheduled_ = false;
    bool lost_ = false;
    std::function<bool()> deliverTurn_;
};
