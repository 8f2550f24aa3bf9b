#include "comm/SerialDevice.h"

#include "comm/CommError.h"
#include "comm/DeviceAccess.h"
#include "comm/PortName.h"

#include <QSerialPort>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

// How much the serial layer may hold before it stops reading the device; the
// kernel then buffers, as it would for a busy program on a real line.
constexpr qint64 kReadBufferSize = 64 * 1024;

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

struct SerialDevice::Port {
    QSerialPort serial;
    std::string path;
    bool reporting = false; // open, and no failure reported yet
    Voice voice = Voice::CommandLine;

    [[noreturn]] void ThrowOpenError();
    [[noreturn]] void ThrowUnnamed() const;
    [[noreturn]] void ThrowMissing() const;
};

SerialDevice::SerialDevice(const std::string& path, QObject* parent)
    : QObject(parent)
    , port_(std::make_unique<Port>())
{
    QSerialPort& serial = port_->serial;
    port_->path = path;
    serial.setPortName(SystemName(path));
    serial.setReadBufferSize(kReadBufferSize);
    serial.setDataBits(QSerialPort::Data8);
    serial.setParity(QSerialPort::NoParity);
    serial.setStopBits(QSerialPort::OneStop);
    serial.setFlowControl(QSerialPort::NoFlowControl);
    connect(&serial, &QSerialPort::readyRead, this, &SerialDevice::Arrived);
    // A hung-up or unplugged device makes the serial layer report errors over
    // and over (a read of end-of-file is one too); only the first one counts.
    connect(&serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (!port_->reporting || !MeansDeviceLost(error))
            return;
        port_->reporting = false;
        // A hung-up line reads as end of file, for which the system's error text is
        // whatever an earlier call left behind; say what happened instead.
        emit Lost(error == QSerialPort::ReadError ? QStringLiteral("the line hung up") : port_->serial.errorString());
    });
}

// The port closes itself in its destructor, after the rest of this device is
// gone: an error it reports then must not reach it.
SerialDevice::~SerialDevice()
{
    port_->serial.disconnect(this);
}

void SerialDevice::SetVoice(Voice voice)
{
    port_->voice = voice;
}

void SerialDevice::Open(std::int32_t baud)
{
    QSerialPort& serial = port_->serial;
    if (serial.portName().isEmpty())
        port_->ThrowUnnamed();
    serial.setBaudRate(baud);
    if (!serial.open(QIODevice::ReadOnly))
        port_->ThrowOpenError();
    port_->reporting = true;
}

// A path that is not UTF-8 and leads nowhere, or to a device whose own name
// is not UTF-8 either.
void SerialDevice::Port::ThrowUnnamed() const
{
    if (::access(path.c_str(), F_OK) != 0)
        ThrowMissing();
    throw CommError(CommError::PortOpenFailed,
                    "The device " + path
                        + " has a name that is not UTF-8 text, which the serial layer cannot open. "
                          "Give a link to it with a plain name, such as the one under /dev/serial/by-id/.");
}

void SerialDevice::Port::ThrowMissing() const
{
    throw CommError(CommError::PortNotFound, "There is no serial device at " + path + ". Is the receiver plugged in?");
}

void SerialDevice::Port::ThrowOpenError()
{
    const QSerialPort::SerialPortError error = serial.error();
    const std::string systemText = serial.errorString().toStdString();
    serial.clearError();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        throw CommError(CommError::PortNotFound,
                        "There is no serial device at " + path + " (" + systemText + "). Is the receiver plugged in?");
    case QSerialPort::PermissionError:
        // It says so too when another program locked the device's name while
        // opening it, as a second mmhook waiting for the same receiver does:
        // a device that is not there is waited for, never refused.
        if (::access(path.c_str(), F_OK) != 0)
            ThrowMissing();
        // The serial layer says "permission" both when the user may not open
        // the device and when another program holds it; only the first is
        // about the device's group, and its wording would mislead for the second.
        if (DeviceAccess::CanOpen(path))
            throw CommError(CommError::PortInUse, DeviceAccess::InUseAdvice(path, voice));
        throw CommError(CommError::PortAccessDenied, DeviceAccess::PermissionAdvice(path, systemText, voice));
    default:
        if (const std::string problem = DeviceAccess::NotADevice(path, voice); !problem.empty())
            throw CommError(CommError::PortOpenFailed, problem);
        throw CommError(CommError::PortOpenFailed, "The port could not be opened: " + systemText + ".");
    }
}

void SerialDevice::Close()
{
    port_->reporting = false;
    if (port_->serial.isOpen())
        port_->serial.close();
    port_->serial.clearError();
}

bool SerialDevice::IsOpen() const
{
    return port_->serial.isOpen();
}

void SerialDevice::SetBaud(std::int32_t baud)
{
    port_->serial.setBaudRate(baud);
}

std::int32_t SerialDevice::Baud() const
{
    return port_->serial.baudRate();
}

void SerialDevice::DropInput()
{
    port_->serial.clear(QSerialPort::Input);
}

// A failed read counts as nothing read.
std::size_t SerialDevice::Read(char* into, std::size_t capacity)
{
    const qint64 count = port_->serial.read(into, static_cast<qint64>(capacity));
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t SerialDevice::Waiting() const
{
    return port_->serial.isOpen() ? static_cast<std::size_t>(port_->serial.bytesAvailable()) : 0;
}
