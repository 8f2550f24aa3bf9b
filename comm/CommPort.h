#pragma once

#include "comm/LineSpeed.h"
#include "pipeline/ReceiveSource.h"
#include "pipeline/Voice.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class SourceLink;

// The serial communications component: a port whose received characters are
// taken one notification at a time. The port is a serial device or, given as
// tcp://, udp:// or gpsd:// (see PortAddress), a network source read the same way.
//
// The contract its user relies on: while the port is open and characters wait,
// "characters received" notifications keep coming (on the event thread, one
// at a time) until every character has been taken through Input(); once the
// port is closed, no notification arrives. Notifications are delivered in
// bounded batches so the event loop stays free for clicks under a flood.
//
// Failures come two ways. Opening raises CommError for what is known at once:
// 8002, 8010, 8012, 8015 for a serial device, 8033 for udp:// on an address
// literal, 8015 for a malformed address, 8005 when already open. Nothing that
// waits on the network holds up the event loop: a tcp:// or gpsd:// source is
// open while it connects, a udp:// name while it is looked up, and a refused
// connection (8030), an unknown host (8031), a udp:// address it cannot listen
// on (8033) or another reason (8034) arrives later as PortLost, even when the
// system refuses at once, as does every failure of an open port (8020 serial,
// 8032 network).
class CommPort final : public QObject, public ReceiveSource {
    Q_OBJECT

public:
    // A closed port on /dev/ttyUSB0 at 4800 baud, 8 data bits, no parity, 1 stop bit.
    explicit CommPort(QObject* parent = nullptr);
    ~CommPort() override;

    // The port to open, as given to --port: a device path or a network
    // address; a path that is not UTF-8 comes through PortName::FromBytes.
    void SetPortName(const QString& text) { portName_ = text; }
    [[nodiscard]] const QString& PortName() const { return portName_; }

    // The line speed used by the next open of a serial device; network sources have none.
    void SetBaudRate(std::int32_t baud) { lineSpeed_ = LineSpeed::Fixed(baud); }

    // The same, fixed or automatic. At an automatic speed an open serial port
    // hunts for the receiver's speed and passes on nothing before it has found
    // it but a line with a valid checksum (SpeedHunting, SpeedLocked).
    void SetLineSpeed(const LineSpeed& speed) { lineSpeed_ = speed; }
    [[nodiscard]] const LineSpeed& Speed() const { return lineSpeed_; }

    // The speed a hunt tries first (0: none). A hunt that finds one sets it,
    // so that opening the port again tries that speed first.
    void SetLikelyBaud(std::int32_t baud) { likelyBaud_ = baud; }
    [[nodiscard]] std::int32_t LikelyBaud() const { return likelyBaud_; }

    // How a serial device's refusal names what to change: by option (the
    // default) or by the window's menu.
    void SetVoice(Voice voice) { voice_ = voice; }

    // True while the open port hunts for its speed and has not found it.
    [[nodiscard]] bool Hunting() const;

    // The speed the hunt listens at now; 0 when not hunting.
    [[nodiscard]] int HuntingBaud() const;

    // How many characters one Input() takes at most; 0 takes all the component holds.
    void SetInputLen(std::int16_t count) { inputLen_ = count; }

    // How many characters must wait before a receive notification; 0 disables them.
    void SetRThreshold(std::int16_t count) { rThreshold_ = count; }

    // Opens (true) or closes (false) the port. Opening an open port raises
    // PortAlreadyOpen and leaves it open; a failed open raises and leaves it
    // closed. Closing a closed port does nothing. Closing drops waiting characters.
    void SetPortOpen(bool open);
    [[nodiscard]] bool PortOpen() const { return open_; }

    // True while the open port is a network source still connecting (PortConnected follows).
    [[nodiscard]] bool Connecting() const;

    [[nodiscard]] std::int16_t CommEvent() const override { return commEvent_; }
    [[nodiscard]] std::int16_t InBufferCount() const override
    {
        return static_cast<std::int16_t>(std::min<std::size_t>(Waiting(), kMaxCount));
    }

    // Runs for every received character (through the handler), so it stays
    // inline here.
    std::string_view Input() override
    {
        ++changes_;
        if (taken_ == received_)
            Refill();
        const std::size_t held = received_ - taken_;
        const std::size_t count = inputLen_ > 0 ? std::min<std::size_t>(held, inputLen_) : held;
        const std::string_view characters(buffer_.data() + taken_, count);
        taken_ += count;
        return characters;
    }

    // What a handler may read at a notification instead of the component
    // itself: the same CommEvent, InBufferCount and Input, served straight
    // from the bytes the component has already read. Given a handler that
    // reads it, the component compiles its turn of notifications together
    // with the handler, so that taking a character costs what a loop over a
    // buffer costs. Valid during the notification it is handed to.
    class Notification {
    public:
        [[nodiscard]] std::int16_t CommEvent() const { return kEventReceive; }
        [[nodiscard]] std::int16_t InBufferCount() const
        {
            return static_cast<std::int16_t>(std::min<std::size_t>(Waiting(), kMaxCount));
        }
        std::string_view Input()
        {
            if (next_ == end_)
                Refill();
            const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(end_ - next_), readLength_);
            const std::string_view characters(next_, count);
            next_ += count;
            port_.taken_ = static_cast<std::size_t>(next_ - base_);
            return characters;
        }

    private:
        friend class CommPort;

        explicit Notification(CommPort& port);
        [[nodiscard]] std::size_t Waiting() const { return static_cast<std::size_t>(end_ - next_) + linkHeld_; }
        // False once anything but this notification has read from, filled
        // or reset the component (the handler closed the port, read it
        // directly, or ran the event loop).
        [[nodiscard]] bool InStep() const { return port_.changes_ == changes_; }
        void Refill();
        void Follow();

        CommPort& port_;
        const char* base_;
        const char* next_ = nullptr;
        const char* end_ = nullptr;
        std::size_t linkHeld_ = 0;
        std::size_t readLength_;
        unsigned changes_ = 0;
    };

    // Sets the handler called for each notification (OnComm): a callable
    // taking no argument, which reads this component, or one taking a
    // Notification&, which reads that.
    template <typename Handler> void SetOnComm(Handler handler)
    {
        delivery_ = std::make_unique<DeliveryTo<Handler>>(std::move(handler));
    }

signals:
    // The open port failed (device unplugged, connection refused or lost); it
    // is already closed. `number` is a CommError number, `text` says what to check.
    void PortLost(int number, const QString& text);

    // A network source that was still connecting when the port opened now stands.
    void PortConnected();

    // The open port hunts for its speed and listens at `baud` now; `heard`
    // tells whether the speed it left received bytes, none of them NMEA (a
    // wrong speed, then). Sent once the port is open, and at every change.
    void SpeedHunting(int baud, bool heard);

    // The hunt has tried every speed once more without finding NMEA; `heard`
    // tells whether any byte came meanwhile. It goes on hunting.
    void SpeedHuntRoundEnded(bool heard);

    // The hunt found NMEA at `baud`; the port reads at that speed until closed.
    void SpeedLocked(int baud);

    // The stream of characters broke: the port opened or closed. A line in
    // progress can never be finished, and what comes next may be another
    // receiver's (a new source, a new speed, bytes lost meanwhile).
    void StreamBroken();

    // Characters arrived from the source: once per batch the link delivers,
    // never per character, so that watching for a quiet source costs nothing
    // on the receive path.
    void Received();

private:
    static constexpr std::size_t kMaxCount = 32767; // counts are 16-bit

    // Notifications per turn of the event loop: about a millisecond of work,
    // so a click on "Stop" is never held up by a flood of input.
    static constexpr int kNotificationsPerTurn = 16 * 1024;

    // The handler, called once a turn and compiled together with its loop
    // of notifications.
    class Delivery {
    public:
        virtual ~Delivery() = default;
        // One turn of notifications; true if characters still wait after it.
        virtual bool Turn(CommPort& port) = 0;
    };

    template <typename Handler> class DeliveryTo final : public Delivery {
    public:
        explicit DeliveryTo(Handler handler)
            : handler_(std::move(handler))
        {
        }
        bool Turn(CommPort& port) override
        {
            if constexpr (std::is_invocable_v<Handler&, Notification&>)
                return port.DeliverTurnThroughNotification(handler_);
            else
                return port.DeliverTurn(handler_);
        }

    private:
        Handler handler_;
    };

    [[nodiscard]] SourceLink* CreateLink();
    [[nodiscard]] SourceLink* CreateSerialLink(const std::string& path);
    void OnSpeedHunting(int baud, bool heard);
    void OnSpeedHuntRoundEnded(bool heard);
    void OnSpeedLocked(int baud);
    void OnArrived();
    void OnLinkLost(int number, const QString& text);
    void CloseLostPort(int number, const QString& text);
    void DeliverNotifications();
    template <typename Handler> [[nodiscard]] bool DeliverTurn(Handler& handler);
    template <typename Handler> [[nodiscard]] bool DeliverTurnThroughNotification(Handler& handler);
    void ScheduleDelivery();
    // Characters waiting: those taken from the link and not yet read, and
    // those the link still holds. Runs several times per character.
    [[nodiscard]] std::size_t Waiting() const { return received_ - taken_ + linkHeld_; }
    void Refill();
    void DropReceived();
    void DropLink();

    SourceLink* link_ = nullptr; // a child of this component while open
    QString portName_ = QStringLiteral("/dev/ttyUSB0");
    LineSpeed lineSpeed_;
    std::int32_t likelyBaud_ = 0;
    Voice voice_ = Voice::CommandLine;
    std::int16_t inputLen_ = 0;
    std::int16_t rThreshold_ = 0;
    std::int16_t commEvent_ = 0;
    std::vector<char> buffer_;
    std::size_t received_ = 0;
    std::size_t taken_ = 0;
    std::size_t linkHeld_ = 0; // what the link holds, known without asking it per character
    unsigned changes_
        = 0; // changes whenever the bytes are read, refilled, dropped or added to other than by a Notification
    bool open_ = false;
    bool deliveryScheduled_ = false;
    bool lost_ = false;
    std::unique_ptr<Delivery> delivery_;
};

// One turn of notifications; true if characters still wait after it. A
// handler that takes nothing ends the round: the next arrival starts a new
// one, so a handler that ignores notifications cannot make it spin. The
// threshold is read once a turn; closing the port from the handler ends the
// turn at once.
template <typename Handler> bool CommPort::DeliverTurn(Handler& handler)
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

// The same turn, for a handler that reads the Notification: where the bytes
// stand is kept in the notification, not re-read from the component after
// every character the handler stores. Whatever else reads or resets the
// component meanwhile (the handler closing the port, say) ends the turn, as
// it would end the turn above.
//
// CommEvent reads "characters received" for the whole turn, since nothing
// but the handler runs between its notifications.
//
// While nothing else touches the component, the port cannot have closed
// (closing drops what was received, which counts as a change), so the loop
// asks nothing of the component but whether it changed. A turn that ends
// counts as a change too: a turn that ran this one from its handler's event
// loop takes up where it left.
template <typename Handler> bool CommPort::DeliverTurnThroughNotification(Handler& handler)
{
    const std::size_t threshold = static_cast<std::size_t>(rThreshold_);
    Notification notification(*this);
    bool more = open_;
    commEvent_ = kEventReceive;
    for (int i = 0; more && i < kNotificationsPerTurn; ++i) {
        const std::size_t before = notification.Waiting();
        if (before < threshold)
            break;
        handler(notification);
        if (notification.InStep()) {
            more = notification.Waiting() < before;
        } else {
            notification.Follow();
            more = open_ && notification.Waiting() < before;
        }
    }
    commEvent_ = 0;
    ++changes_;
    return more && open_ && notification.Waiting() >= threshold;
}
