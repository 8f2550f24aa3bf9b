#include "comm/SerialLink.h"

#include "comm/CommError.h"
#include "comm/DeviceAccess.h"
#include "comm/PortName.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <QByteArray>

#include <chrono>

namespace {

// How much the serial layer may hold before it stops reading the device; the
// kernel then buffers, as it would for a busy program on a real line.
constexpr qint64 kReadBufferSize = 64 * 1024;

// How much a hunting link reads from the device at a time.
constexpr qint64 kHuntChunk = 16 * 1024;

bool MeansDeviceLost(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::UnknownError:
        return true;
    default:
        return false;
    }
}

// The name the serial layer opens the device by. It takes names as UTF-8
// text, so a path that is not (a link named in another encoding) is resolved
// by its exact bytes to the device it leads to, whose own name is text.
QString SystemName(const std::string& path)
{
    if (PortName::IsUtf8(path))
        return QString::fromStdString(path);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) && PortName::IsUtf8(resolved))
        return QString::fromUtf8(resolved);
    return {};
}

} // namespace

SerialLink::SerialLink(const std::string& path, const LineSpeed& speed, std::int32_t likely, QObject* parent)
    : SourceLink(parent)
    , path_(path)
    , speed_(speed)
    , likely_(likely)
{
    port_.setPortName(SystemName(path));
    port_.setReadBufferSize(kReadBufferSize);
    port_.setBaudRate(speed.IsAutomatic() ? LineSpeed::kNmeaBaud : speed.Baud());
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    connect(&port_, &QSerialPort::readyRead, this, &SerialLink::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::OnPortError);
    huntTimer_.setSingleShot(true);
    huntTimer_.setTimerType(Qt::PreciseTimer);
    connect(&huntTimer_, &QTimer::timeout, this, &SerialLink::OnHuntTimer);
}

// The port closes itself in its destructor, after the rest of this link is
// gone: an error it reports then must not reach the link.
SerialLink::~SerialLink()
{
    port_.disconnect(this);
}

void SerialLink::Open()
{
    if (port_.portName().isEmpty())
        ThrowUnnamed();
    if (speed_.IsAutomatic()) {
        hunt_.emplace(likely_, SpeedHunt::Clock::now());
        port_.setBaudRate(hunt_->Baud());
    }
    if (!port_.open(QIODevice::ReadOnly)) {
        hunt_.reset();
        ThrowOpenError();
    }
    reporting_ = true;
    if (hunt_) {
        // What already waits in the device came at a speed nobody chose.
        port_.clear(QSerialPort::Input);
        ArmHuntTimer();
    }
}

// A path that is not UTF-8 and leads nowhere, or to a device whose own name
// is not UTF-8 either.
void SerialLink::ThrowUnnamed()
{
    if (::access(path_.c_str(), F_OK) != 0)
        throw CommError(CommError::PortNotFound,
                        "There is no serial device at " + path_ + ". Is the receiver plugged in?");
    throw CommError(CommError::PortOpenFailed,
                    "The device " + path_
                        + " has a name that is not UTF-8 text, which the serial layer cannot open. "
                          "Give a link to it with a plain name, such as the one under /dev/serial/by-id/.");
}

void SerialLink::ThrowOpenError()
{
    const QSerialPort::SerialPortError error = port_.error();
    const std::string systemText = port_.errorString().toStdString();
    port_.clearError();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        throw CommError(CommError::PortNotFound,
                        "There is no serial device at " + path_ + " (" + systemText + "). Is the receiver plugged in?");
    case QSerialPort::PermissionError:
        // The serial layer says "permission" both when the user may not open
        // the device and when another program holds it; only the first is
        // about the device's group, and its wording would mislead for the second.
        if (DeviceAccess::CanOpen(path_))
            throw CommError(CommError::PortInUse, DeviceAccess::InUseAdvice(path_, voice_));
        throw CommError(CommError::PortAccessDenied, DeviceAccess::PermissionAdvice(path_, systemText, voice_));
    default:
        if (const std::string problem = DeviceAccess::NotADevice(path_, voice_); !problem.empty())
            throw CommError(CommError::PortOpenFailed, problem);
        throw CommError(CommError::PortOpenFailed, "The port could not be opened: " + systemText + ".");
    }
}

void SerialLink::Close()
{
    reporting_ = false;
    huntTimer_.stop();
    hunt_.reset();
    ready_.clear();
    if (port_.isOpen())
        port_.close();
    port_.clearError();
}

// Checked characters from the hunt come first; the device's own are read
// only once the hunt has locked, or when there is none.
std::size_t SerialLink::Read(char* into, std::size_t capacity)
{
    std::size_t count = Drain(ready_, into, capacity);
    if (count < capacity && !Hunting())
        count += ReadDevice(port_, into + count, capacity - count);
    return count;
}

std::size_t SerialLink::Waiting() const
{
    if (!port_.isOpen())
        return 0;
    if (Hunting())
        return ready_.size();
    return ready_.size() + static_cast<std::size_t>(port_.bytesAvailable());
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
    while (Hunting() && port_.bytesAvailable() > 0) {
        const QByteArray chunk = port_.read(kHuntChunk);
        hunt_->Feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())), ready_);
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
    port_.setBaudRate(move->baud);
    port_.clear(QSerialPort::Input);
    emit SpeedHunting(move->baud, move->heard);
    if (move->roundEnded)
        emit SpeedHuntRoundEnded(move->heardInRound);
}

// A hung-up or unplugged device makes the serial layer report errors over and
// over (a read of end-of-file is one too); only the first one counts.
void SerialLink::OnPortError(QSerialPort::SerialPortError error)
{
    if (!reporting_ || !MeansDeviceLost(error))
        return;
    reporting_ = false;
    // A hung-up line reads as end of file, for which the system's error text is
    // whatever an earlier call left behind; say what happened instead.
    const QString text = error == QSerialPort::ReadError ? QStringLiteral("the line hung up") : port_.errorString();
    emit Lost(CommError::PortLost,
              QStringLiteral("The serial device stopped working (%1). Is the receiver still plugged in?").arg(text));
}
