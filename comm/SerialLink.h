#pragma once

#include "comm/SourceLink.h"

#include <QSerialPort>

#include <cstdint>
#include <string>

// A local serial device (a USB receiver, a pseudo-terminal) read with the
// NMEA 0183 line settings: the given speed, 8 data bits, no parity, 1 stop bit.
class SerialLink final : public SourceLink {
    Q_OBJECT

public:
    // A link to the device at `path`, to be opened at `baud`.
    SerialLink(const std::string& path, std::int32_t baud, QObject* parent = nullptr);
    ~SerialLink() override;

    // Opens the device; raises CommError 8002, 8010, 8012 or 8015.
    void Open() override;
    void Close() override;
    [[nodiscard]] std::size_t Read(char* into, std::size_t capacity) override;
    [[nodiscard]] std::size_t Waiting() const override;

private:
    void OnPortError(QSerialPort::SerialPortError error);
    [[noreturn]] void ThrowOpenError();
    [[noreturn]] void ThrowUnnamed();

    QSerialPort port_;
    std::string path_;
    bool reporting_ = false; // open, and no failure reported yet
};
