#pragma once

#include "pipeline/Voice.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The serial device under a SerialLink, set to a speed with 8 data bits, no
// parity and 1 stop bit, without handshaking. Each system has its own:
// SerialDeviceQt.cpp drives Qt's serial port, SerialDeviceWindows.cpp the
// Win32 communications calls.
class SerialDevice final : public QObject {
    Q_OBJECT

public:
    // The device at `path` (a device file, or a COM port name on Windows).
    explicit SerialDevice(const std::string& path, QObject* parent = nullptr);
    ~SerialDevice() override;

    // How a refusal to open names what to change: by option (the default)
    // or by the window's menu.
    void SetVoice(Voice voice);

    // Opens the device at `baud`. Raises
    // CommError 8002 (no such device), 8010 (not allowed), 8012 (another
    // program holds it) or 8015 (any other refusal).
    void Open(std::int32_t baud);

    // Closes the device; never fails, and no signal follows.
    void Close();

    [[nodiscard]] bool IsOpen() const;

    // Sets the speed, open or not.
    void SetBaud(std::int32_t baud);
    [[nodiscard]] std::int32_t Baud() const;

    // Drops what was received and not read yet.
    void DropInput();

    // Moves up to `capacity` received bytes into `into`; returns how many.
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity);

    // How many received bytes wait to be read.
    [[nodiscard]] std::size_t Waiting() const;

signals:
    // New bytes wait.
    void Arrived();

    // The open device failed or went away; `reason` is the system's word for
    // it. Sent once an opening; the device reads nothing more.
    void Lost(const QString& reason);

private:
    struct Port;
    std::unique_ptr<Port> port_;
};
