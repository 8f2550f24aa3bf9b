#include "serial/CommPort.h"

#include "serial/CommError.h"
#include "serial/DeviceAccess.h"

#include <QMetaObject>

namespace {

// How much the serial layer may hold before it stops reading the device; the
// kernel then buffers, as it would for a busy program on a real line.
constexpr qint64 kReadBufferSize = 64 * 1024;

// One refill drains everything the serial layer holds. Asking for more than it
// can hold also makes it resume reading the device when it had paused.
constexpr std::size_t kChunkSize = kReadBufferSize + 1;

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

} // namespace

CommPort::CommPort(QObject* parent)
    : QObject(parent)
    , buffer_(kChunkSize)
{
    port_.setReadBufferSize(kReadBufferSize);
    connect(&port_, &QSerialPort::readyRead, this, &CommPort::OnSerialData);
    connect(&port_, &QSerialPort::errorOccurred, this, &CommPort::OnPortError);
}

void CommPort::SetPortOpen(bool open)
{
    if (!open) {
        open_ = false;
        DropReceived();
        if (port_.isOpen())
            port_.close();
        port_.clearError();
        return;
    }
    if (open_)
        throw CommError(CommError::PortAlreadyOpen, "The port is already open.");
    DropReceived();
    lost_ = false;
    port_.setPortName(portName_);
    // The NMEA 0183 line: 8 data bits, no parity, 1 stop bit, no handshake.
    port_.setBaudRate(baudRate_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadOnly))
        ThrowOpenError();
    open_ = true;
}

void CommPort::ThrowOpenError()
{
    const QSerialPort::SerialPortError error = port_.error();
    const std::string systemText = port_.errorString().toStdString();
    const std::string path = portName_.toStdString();
    port_.clearError();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        throw CommError(CommError::PortNotFound,
                        "There is no serial device at " + path + " (" + systemText + "). Is the receiver plugged in?");
    case QSerialPort::PermissionError:
        if (DeviceAccess::CanOpen(path))
            throw CommError(CommError::PortInUse, "The device is in use by another program (" + systemText + ").");
        throw CommError(CommError::PortAccessDenied, DeviceAccess::PermissionAdvice(path, systemText));
    default:
        throw CommError(CommError::PortOpenFailed, "The port could not be opened: " + systemText + ".");
    }
}

// The serial layer's buffer grows only here (its notifier runs in the event
// loop, never inside a delivery) and shrinks only in Refill().
void CommPort::OnSerialData()
{
    serialHeld_ = open_ ? static_cast<std::size_t>(port_.bytesAvailable()) : 0;
    DeliverNotifications();
}

void CommPort::Refill()
{
    taken_ = 0;
    received_ = 0;
    if (!open_)
        return;
    const qint64 count = port_.read(buffer_.data(), static_cast<qint64>(buffer_.size()));
    received_ = count > 0 ? static_cast<std::size_t>(count) : 0;
    serialHeld_ = static_cast<std::size_t>(port_.bytesAvailable());
}

void CommPort::DropReceived()
{
    taken_ = 0;
    received_ = 0;
    serialHeld_ = 0;
    commEvent_ = 0;
}

// Runs on new data and again on a queued turn while characters wait.
void CommPort::DeliverNotifications()
{
    deliveryScheduled_ = false;
    if (rThreshold_ <= 0 || lost_ || !deliverTurn_)
        return;
    if (deliverTurn_())
        ScheduleDelivery();
}

void CommPort::ScheduleDelivery()
{
    if (deliveryScheduled_)
        return;
    deliveryScheduled_ = true;
    QMetaObject::invokeMethod(this, &CommPort::DeliverNotifications, Qt::QueuedConnection);
}

// A hung-up or unplugged device makes the serial layer report errors over and
// over (a read of end-of-file is one too). The first one counts: delivery
// stops at once and the port is closed on the next turn of the event loop,
// outside the serial layer's own notification handler.
void CommPort::OnPortError(QSerialPort::SerialPortError error)
{
    if (lost_ || !open_ || !MeansDeviceLost(error))
        return;
    lost_ = true;
    DropReceived();
    // A hung-up line reads as end of file, for which the system's error text is
    // whatever an earlier call left behind; say what happened instead.
    const QString text = error == QSerialPort::ReadError ? QStringLiteral("the line hung up") : port_.errorString();
    QMetaObject::invokeMethod(
        this, [this, text] { CloseLostPort(text); }, Qt::QueuedConnection);
}

void CommPort::CloseLostPort(const QString& text)
{
    if (!lost_ || !open_)
        return; // the user closed it meanwhile
    SetPortOpen(false);
    emit PortLost(
        CommError::PortLost,
        QStringLiteral("The serial device stopped working (%1). Is the receiver still plugged in?").arg(text));
}
