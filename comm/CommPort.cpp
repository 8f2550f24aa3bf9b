#include "comm/CommPort.h"

#include "comm/CommError.h"
#include "comm/GpsdLink.h"
#include "comm/PortAddress.h"
#include "comm/PortName.h"
#include "comm/SerialLink.h"
#include "comm/TcpLink.h"
#include "comm/UdpLink.h"

#include <QMetaObject>

#include <optional>

namespace {

// One refill takes everything a link holds: more than the 64 KiB a link keeps
// before it leaves the rest to the system.
constexpr std::size_t kChunkSize = 64 * 1024 + 1;

} // namespace

CommPort::CommPort(QObject* parent)
    : QObject(parent)
    , buffer_(kChunkSize)
{
}

CommPort::~CommPort() = default;

void CommPort::SetPortOpen(bool open)
{
    if (!open) {
        open_ = false;
        DropReceived();
        DropLink();
        emit StreamBroken();
        return;
    }
    if (open_)
        throw CommError(CommError::PortAlreadyOpen, "The port is already open.");
    DropReceived();
    DropLink();
    emit StreamBroken();
    lost_ = false;
    link_ = CreateLink();
    try {
        link_->Open();
    } catch (...) {
        DropLink();
        throw;
    }
    open_ = true;
    if (Hunting())
        emit SpeedHunting(static_cast<SerialLink*>(link_)->Baud(), false);
}

SourceLink* CommPort::CreateLink()
{
    std::string problem;
    const std::optional<PortAddress> address = PortAddress::Parse(PortName::ToBytes(portName_), &problem);
    if (!address)
        throw CommError(CommError::PortOpenFailed, "The port could not be opened: " + problem + ".");
    const QString host = QString::fromStdString(address->Host());
    SourceLink* link = nullptr;
    switch (address->GetKind()) {
    case PortAddress::Kind::Serial:
        link = CreateSerialLink(address->DevicePath());
        break;
    case PortAddress::Kind::Tcp:
        link = new TcpLink(host, address->NetworkPort());
        break;
    case PortAddress::Kind::Udp:
        link = new UdpLink(host, address->NetworkPort());
        break;
    case PortAddress::Kind::Gpsd:
        link = new GpsdLink(host, address->NetworkPort());
        break;
    }
    link->setParent(this);
    connect(link, &SourceLink::Arrived, this, &CommPort::OnArrived);
    connect(link, &SourceLink::Lost, this, &CommPort::OnLinkLost);
    connect(link, &SourceLink::Connected, this, &CommPort::PortConnected);
    return link;
}

SourceLink* CommPort::CreateSerialLink(const std::string& path)
{
    auto* link = new SerialLink(path, lineSpeed_, likelyBaud_);
    link->SetVoice(voice_);
    connect(link, &SerialLink::SpeedHunting, this, &CommPort::OnSpeedHunting);
    connect(link, &SerialLink::SpeedHuntRoundEnded, this, &CommPort::OnSpeedHuntRoundEnded);
    connect(link, &SerialLink::SpeedLocked, this, &CommPort::OnSpeedLocked);
    return link;
}

// A port that has failed says nothing more of its hunt.
void CommPort::OnSpeedHunting(int baud, bool heard)
{
    if (open_ && !lost_)
        emit SpeedHunting(baud, heard);
}

void CommPort::OnSpeedHuntRoundEnded(bool heard)
{
    if (open_ && !lost_)
        emit SpeedHuntRoundEnded(heard);
}

void CommPort::OnSpeedLocked(int baud)
{
    likelyBaud_ = baud;
    if (open_ && !lost_)
        emit SpeedLocked(baud);
}

bool CommPort::Hunting() const
{
    const auto* serial = qobject_cast<const SerialLink*>(link_);
    return open_ && !lost_ && serial && serial->Hunting();
}

int CommPort::HuntingBaud() const
{
    return Hunting() ? static_cast<const SerialLink*>(link_)->Baud() : 0;
}

bool CommPort::Connecting() const
{
    return open_ && !lost_ && link_ && link_->Connecting();
}

// The link may be closed from inside its own signal (a handler closing the
// port on a received character), so it is deleted on the next turn of the
// event loop rather than at once.
void CommPort::DropLink()
{
    if (!link_)
        return;
    link_->Close();
    link_->disconnect(this);
    link_->deleteLater();
    link_ = nullptr;
}

// What a link holds grows only here (its notifier runs in the event loop,
// never inside a delivery) and shrinks only in Refill().
void CommPort::OnArrived()
{
    ++changes_;
    linkHeld_ = open_ && link_ ? link_->Waiting() : 0;
    if (open_)
        emit Received();
    DeliverNotifications();
}

void CommPort::Refill()
{
    ++changes_;
    taken_ = 0;
    received_ = 0;
    if (!open_ || !link_)
        return;
    received_ = link_->Read(buffer_.data(), buffer_.size());
    linkHeld_ = link_->Waiting();
}

void CommPort::DropReceived()
{
    ++changes_;
    taken_ = 0;
    received_ = 0;
    linkHeld_ = 0;
    commEvent_ = 0;
}

// Runs on new data and again on a queued turn while characters wait.
void CommPort::DeliverNotifications()
{
    deliveryScheduled_ = false;
    if (rThreshold_ <= 0 || lost_ || !delivery_)
        return;
    if (delivery_->Turn(*this))
        ScheduleDelivery();
}

// The read length is read once a turn, as the threshold is.
CommPort::Notification::Notification(CommPort& port)
    : port_(port)
    , base_(port.buffer_.data())
    , readLength_(port.inputLen_ > 0 ? static_cast<std::size_t>(port.inputLen_) : port.buffer_.size())
{
    Follow();
}

void CommPort::Notification::Refill()
{
    port_.Refill();
    Follow();
}

// Takes up where the component stands now.
void CommPort::Notification::Follow()
{
    next_ = base_ + port_.taken_;
    end_ = base_ + port_.received_;
    linkHeld_ = port_.linkHeld_;
    changes_ = port_.changes_;
}

void CommPort::ScheduleDelivery()
{
    if (deliveryScheduled_)
        return;
    deliveryScheduled_ = true;
    QMetaObject::invokeMethod(this, &CommPort::DeliverNotifications, Qt::QueuedConnection);
}

// The first failure counts: delivery stops at once and the port is closed on
// the next turn of the event loop, outside the link's own notification. A
// link may fail inside its own Open (a connect the system refuses at once,
// such as "network unreachable"): the open still returns, and the loss is
// reported after it like any other.
void CommPort::OnLinkLost(int number, const QString& text)
{
    if (lost_ || !link_)
        return;
    lost_ = true;
    DropReceived();
    QMetaObject::invokeMethod(
        this, [this, number, text] { CloseLostPort(number, text); }, Qt::QueuedConnection);
}

void CommPort::CloseLostPort(int number, const QString& text)
{
    if (!lost_ || !open_)
        return; // the user closed it meanwhile
    SetPortOpen(false);
    emit PortLost(number, text);
}
