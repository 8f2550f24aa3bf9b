/*
 * Parses a --port text into a PortAddress. Text without "://" is checked as a device path.
 * Otherwise the scheme before "://" picks tcp, udp or gpsd, and ReadHostAndPort splits what
 * follows into host and port. Every failure returns an empty optional and, when error is given, a
 * message quoting the text; text_ keeps the text as given.
 */
#include "comm/PortAddress.h"

#include "comm/DevicePath.h"

#include <charconv>

namespace {

constexpr std::string_view kSchemeEnd = "://";

struct Scheme {
    std::string_view name;
    PortAddress::Kind kind;
};

constexpr Scheme kSchemes[] = {
    {"tcp", PortAddress::Kind::Tcp},
    {"udp", PortAddress::Kind::Udp},
    {"gpsd", PortAddress::Kind::Gpsd},
};

// A port number from 1 to 65535, digits only.
std::optional<std::uint16_t> ReadPortNumber(std::string_view digits)
{
    unsigned value = 0;
    const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A sign, trailing characters and 0 are refused; "70000" reads fine but is above 65535, and a
    // value beyond unsigned range fails as out of range.
    if (digits.empty() || status != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

} // namespace

std::optional<PortAddress> PortAddress::Parse(std::string_view text, std::string* error)
{
    PortAddress address;
    address.text_ = text;
    if (text.empty()) {
        Fail(error, "the port is empty");
        return std::nullopt;
    }
    const std::size_t schemeEnd = text.find(kSchemeEnd);
    if (schemeEnd == std::string_view::npos) {
        if (const std::string problem = DevicePath::Problem(text); !problem.empty()) {
            Fail(error, problem);
            return std::nullopt;
        }
        address.devicePath_ = text;
        return address;
    }
    const std::string_view scheme = text.substr(0, schemeEnd);
    for (const Scheme& known : kSchemes) {
        if (scheme != known.name)
            continue;
        address.kind_ = known.kind;
        std::string problem;
        const bool portRequired = known.kind != Kind::Gpsd;
        if (!ReadHostAndPort(text.substr(schemeEnd + kSchemeEnd.size()), portRequired, address, problem)) {
            Fail(error, "'" + std::string(text) + "' is not a valid address: " + problem);
            return std::nullopt;
        }
        return address;
    }
    Fail(error,
         "'" + std::string(text) + "' has an unknown scheme '" + std::string(scheme) + "' (use " + DevicePath::Kind()
             + ", tcp://HOST:PORT, udp://[HOST]:PORT or gpsd://HOST[:PORT])");
    return std::nullopt;
}

// "HOST:PORT", "[IPv6]:PORT", or for gpsd "HOST" alone. Only udp:// may leave
// HOST out: it then listens on every local address.
bool PortAddress::ReadHostAndPort(std::string_view rest, bool portRequired, PortAddress& address, std::string& error)
{
    std::string_view host = rest;
    std::string_view port;
    bool portWritten = false;
    // The host is what lies between '[' and the first ']', so "[::1]:10110" gives host "::1" and
    // port "10110".
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Fail(&error, "an IPv6 address needs its closing ']'");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && !after.starts_with(':'))
            return Fail(&error, "expected ':PORT' after ']'");
        portWritten = !after.empty();
        if (portWritten)
            port = after.substr(1);
        else if (portRequired)
            return Fail(&error, "a port number is needed, as in [::1]:10110");
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        portWritten = true;
        if (host.find(':') != std::string_view::npos)
            return Fail(&error, "write an IPv6 address in brackets, as in [::1]:10110");
    } else if (portRequired) {
        return Fail(&error, "a port number is needed, as in HOST:10110");
    }
    if (host.find_first_of("/?#@ ") != std::string_view::npos)
        return Fail(&error, "the host may not contain '/', '?', '#', '@' or spaces");
    if (host.empty() && address.kind_ != Kind::Udp)
        return Fail(&error, "a host is needed");
    address.host_ = host;
    if (!portWritten) {
        address.networkPort_ = kGpsdPort;
        return true;
    }
    const std::optional<std::uint16_t> number = ReadPortNumber(port);
    if (!number)
        return Fail(&error, "'" + std::string(port) + "' is not a port number (1 to 65535)");
    address.networkPort_ = *number;
    return true;
}
