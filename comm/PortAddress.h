#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the receiver's NMEA text comes from, as given to --port: a serial
// device path, or one of the forms gpsd's users already know:
//   /dev/ttyUSB0                  a serial device (text without "://" that
//                                 starts with "/", "./" or "../")
//   tcp://192.168.1.20:10110      connect and read the stream
//   udp://:10110, udp://[::1]:5   listen on a local address (all if HOST is empty)
//   gpsd://localhost[:2947]       ask a running gpsd to relay its NMEA
class PortAddress {
public:
    enum class Kind { Serial, Tcp, Udp, Gpsd };

    // gpsd's registered port, used when gpsd:// names none.
    static constexpr std::uint16_t kGpsdPort = 2947;

    // Reads `text`; on a malformed address returns nothing and, if `error` is
    // given, says what is wrong in words fit for the command line.
    static std::optional<PortAddress> Parse(std::string_view text, std::string* error = nullptr);

    // The kind of source.
    Kind GetKind() const { return kind_; }

    // True for the network forms (tcp://, udp://, gpsd://).
    bool IsNetwork() const { return kind_ != Kind::Serial; }

    // The device path of a serial source; empty for the network forms.
    const std::string& DevicePath() const { return devicePath_; }

    // The host name or address literal (without IPv6 brackets); empty for a
    // serial source and for udp:// listening on every local address.
    const std::string& Host() const { return host_; }

    // The network port; 0 for a serial source.
    std::uint16_t NetworkPort() const { return networkPort_; }

    // The address exactly as given, for messages.
    const std::string& Text() const { return text_; }

private:
    PortAddress() = default;

    static bool ReadHostAndPort(std::string_view rest, bool portRequired, PortAddress& address, std::string& error);

    Kind kind_ = Kind::Serial;
    std::string devicePath_;
    std::string host_;
    std::uint16_t networkPort_ = 0;
    std::string text_;
};
