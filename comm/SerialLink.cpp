#include "comm/SerialLink.h"

#include "comm/CommError.h"

#include <chrono>
#include <vector>

namespace {

// How much a hunting link reads from the device at a time.
constexpr std::size_t kHuntChunk = 16 * 1024;

} // namespace

SerialLink::SerialLink(const std::string& path, const LineSpeed& speed, std::int32_t likely, QObject* parent)
    : SourceLink(parent)
    , device_(path)
    , speed_(speed)
    , likely_(likely)
{
    device_.SetBaud(speed.IsAutomatic() ? LineSpeed::kNmeaBaud : speed.Baud());
    connect(&device_, &SerialDevice::Arrived, this, &SerialLink::OnReadyRead);
    connect(&device_, &SerialDevice::Lost, this, &SerialLink::OnDeviceLost);
    huntTimer_.setSingleShot(true);
    huntTimer_.setTimerType(Qt::PreciseTimer);
    connect(&huntTimer_, &QTimer::timeout, this, &SerialLink::OnHuntTimer);
}

void SerialLink::Open()
{
    if (speed_.IsAutomatic())
        hunt_.emplace(likely_, SpeedHunt::Clock::now());
    try {
        device_.Open(hunt_ ? hunt_->Baud() : device_.Baud());
    } catch (...) {
        hunt_.reset();
        throw;
    }
    reporting_ = true;
    if (hunt_) {
        // What already waits in the device came at a speed nobody chose.
        device_.DropInput();
        ArmHuntTimer();
    }
}

void SerialLink::Close()
{
    reporting_ = false;
    huntTimer_.stop();
    hunt_.reset();
    ready_.clear();
    device_.Close();
}

// Checked characters from the hunt come first; the device's own are read
// only once the hunt has locked, or when there is none.
std::size_t SerialLink::Read(char* into, std::size_t capacity)
{
    std::size_t count = Drain(ready_, into, capacity);
    if (count < capacity && !Hunting())
        count += device_.Read(into + count, capacity - count);
    return count;
}

std::size_t SerialLink::Waiting() const
{
    if (!device_.IsOpen())
        return 0;
    if (Hunting())
        return ready_.size();
    return ready_.size() + device_.Waiting();
}

// While hunting, what arrives goes through the hunt first; the user hears of
// it only when something passed.
void SerialLink::OnReadyRead()
{
    if (Hunting()) {
        Pump();
        if (!hunt_->Locked())
            return;
        huntTimer_.stop();
        emit SpeedLocked(hunt_->Baud());
    }
    emit Arrived();
}

// Reads only until the hunt locks: what follows stays in the device, to be
// read after the checked characters.
void SerialLink::Pump()
{
    std::vector<char> chunk(kHuntChunk);
    while (Hunting() && device_.Waiting() > 0) {
        const std::size_t count = device_.Read(chunk.data(), chunk.size());
        if (count == 0)
            break;
        hunt_->Feed(std::string_view(chunk.data(), count), ready_);
    }
}

void SerialLink::ArmHuntTimer()
{
    const auto remaining = hunt_->Remaining(SpeedHunt::Clock::now());
    // Rounded up, so the timer never fires before the hunt is due.
    huntTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(remaining));
}

// Bytes received at the speed being left are dropped with it, both those the
// system holds and those the serial layer has read.
void SerialLink::OnHuntTimer()
{
    if (!Hunting())
        return;
    const std::optional<SpeedHunt::Move> move = hunt_->Tick(SpeedHunt::Clock::now());
    ArmHuntTimer();
    if (!move)
        return;
    device_.SetBaud(move->baud);
    device_.DropInput();
    emit SpeedHunting(move->baud, move->heard);
    if (move->roundEnded)
        emit SpeedHuntRoundEnded(move->heardInRound);
}

// The device tells a failure once an opening.
void SerialLink::OnDeviceLost(const QString& reason)
{
    if (!reporting_)
        return;
    reporting_ = false;
    emit Lost(CommError::PortLost,
              QStringLiteral("The serial device stopped working (%1). Is the receiver still plugged in?").arg(reason));
}
