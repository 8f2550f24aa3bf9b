/*
 * Tests PortAddress::Parse on two tables. For an accepted address, the accessors must give its
 * kind, its device path or host and port, and its text back unchanged; IsNetwork must be true for
 * every kind except Serial. For a refused address, Parse must return an empty result and write an
 * error that holds a given phrase. Serial rows expect an empty host and port 0, and network rows
 * expect an empty device path.
 */
#include "comm/PortAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = PortAddress::Kind;

// host is expected without the IPv6 brackets, and an empty host is accepted only where the table
// shows it, for UDP.
struct GoodCase {
    const char* name;
    const char* text;
    Kind kind;
    const char* devicePath;
    const char* host;
    std::uint16_t port;
};

class GoodAddressTable : public ::testing::TestWithParam<GoodCase> { };

TEST_P(GoodAddressTable, IsRead)
{
    const GoodCase& c = GetParam();
    std::string error;
    const auto address = PortAddress::Parse(c.text, &error);
    // ASSERT ends the row before address is dereferenced when parsing fails, and prints the error
    // Parse wrote.
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->GetKind(), c.kind);
    EXPECT_EQ(address->DevicePath(), c.devicePath);
    EXPECT_EQ(address->Host(), c.host);
    EXPECT_EQ(address->NetworkPort(), c.port);
    EXPECT_EQ(address->Text(), c.text);
    EXPECT_EQ(address->IsNetwork(), c.kind != Kind::Serial);
}

// gpsd is the one scheme whose port may be left out, and it then reads 2947. UDP with an empty
// host means any local address. 65535 is the highest port accepted.
INSTANTIATE_TEST_SUITE_P(
    Addresses, GoodAddressTable,
    ::testing::Values(GoodCase {"Device", "/dev/ttyUSB0", Kind::Serial, "/dev/ttyUSB0", "", 0},
                      GoodCase {"ById", "/dev/serial/by-id/usb-u-blox_GNSS-if00", Kind::Serial,
                                "/dev/serial/by-id/usb-u-blox_GNSS-if00", "", 0},
                      GoodCase {"DeviceHereByDotSlash", "./ttyFAKE", Kind::Serial, "./ttyFAKE", "", 0},
                      GoodCase {"DeviceAboveByDotDot", "../dev/ttyFAKE", Kind::Serial, "../dev/ttyFAKE", "", 0},
                      GoodCase {"Tcp", "tcp://192.168.1.20:10110", Kind::Tcp, "", "192.168.1.20", 10110},
                      GoodCase {"TcpName", "tcp://phone.local:2000", Kind::Tcp, "", "phone.local", 2000},
                      GoodCase {"TcpIpv6", "tcp://[::1]:10110", Kind::Tcp, "", "::1", 10110},
                      GoodCase {"UdpAnyAddress", "udp://:10110", Kind::Udp, "", "", 10110},
                      GoodCase {"UdpLocalAddress", "udp://127.0.0.1:10110", Kind::Udp, "", "127.0.0.1", 10110},
                      GoodCase {"UdpIpv6Any", "udp://[::]:10110", Kind::Udp, "", "::", 10110},
                      GoodCase {"GpsdDefaultPort", "gpsd://localhost", Kind::Gpsd, "", "localhost", 2947},
                      GoodCase {"GpsdOwnPort", "gpsd://127.0.0.1:3000", Kind::Gpsd, "", "127.0.0.1", 3000},
                      GoodCase {"GpsdIpv6", "gpsd://[::1]", Kind::Gpsd, "", "::1", 2947},
                      GoodCase {"HighestPort", "tcp://h:65535", Kind::Tcp, "", "h", 65535}),
    [](const auto& info) { return info.param.name; });

// inMessage is a substring of the error, not the whole of it, so the wording around the phrase can
// change without breaking a row.
struct BadCase {
    const char* name;
    const char* text;
    const char* inMessage;
};

class BadAddressTable : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadAddressTable, IsRefusedWithAReason)
{
    const BadCase& c = GetParam();
    std::string error;
    EXPECT_FALSE(PortAddress::Parse(c.text, &error));
    // The error string starts empty, so a refusal that writes no message fails here unless the
    // phrase is itself empty.
    EXPECT_NE(error.find(c.inMessage), std::string::npos) << error;
}

// A missing ":PORT" and an empty one after the colon give different messages: "port number is
// needed" against "not a port number". TCP needs a host where UDP does not. Schemes match in lower
// case only, and a sign, a path or user info after the host is refused.
INSTANTIATE_TEST_SUITE_P(Addresses, BadAddressTable,
                         ::testing::Values(BadCase {"Empty", "", "empty"},
                                           BadCase {"TcpNothing", "tcp://", "port number is needed"},
                                           BadCase {"TcpNoPort", "tcp://host", "port number is needed"},
                                           BadCase {"TcpEmptyPort", "tcp://host:", "not a port number"},
                                           BadCase {"TcpNoHost", "tcp://:10110", "host is needed"},
                                           BadCase {"PortZero", "tcp://host:0", "not a port number"},
                                           BadCase {"PortTooHigh", "tcp://host:65536", "not a port number"},
                                           BadCase {"PortNotDigits", "tcp://host:http", "not a port number"},
                                           BadCase {"PortSigned", "udp://:+5", "not a port number"},
                                           BadCase {"UdpNoPort", "udp://", "port number is needed"},
                                           BadCase {"GpsdNoHost", "gpsd://", "host is needed"},
                                           BadCase {"GpsdEmptyPort", "gpsd://host:", "not a port number"},
                                           BadCase {"Ipv6Unbracketed", "tcp://::1:10110", "brackets"},
                                           BadCase {"Ipv6Unclosed", "tcp://[::1:10110", "closing ']'"},
                                           BadCase {"PathAfterHost", "tcp://host:10/x", "not a port number"},
                                           BadCase {"UserInfo", "tcp://user@host:10", "'@'"},
                                           BadCase {"UnknownScheme", "http://host:80", "unknown scheme 'http'"},
                                           BadCase {"UpperCaseScheme", "TCP://host:80", "unknown scheme"},
                                           // Without a leading "/", "./" or "../" the serial layer would look
                                           // in /dev and everything else in the working folder.
                                           BadCase {"BareDeviceName", "ttyUSB0", "write /dev/ttyUSB0"},
                                           BadCase {"BareDeviceInAFolder", "pts/5", "write /dev/pts/5"},
                                           // Words are no device name: the forms there are, not "/dev/serial port 1".
                                           BadCase {"Words", "serial port 1", "such as /dev/ttyUSB0, tcp://HOST:PORT"},
                                           BadCase {"WindowsName", "COM1:", "such as /dev/ttyUSB0, tcp://HOST:PORT"},
                                           // A COM port is answered with the names a receiver has here.
                                           BadCase {"ComPort", "COM3", "COM ports are Windows' names"},
                                           BadCase {"ComPortInLowerCase", "com12", "here the receiver is"},
                                           BadCase {"ComDeviceForm", "\\\\.\\COM10", "/dev/ttyACM0"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
