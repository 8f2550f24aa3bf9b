/*
 * Splits "PORT", "HOST:PORT" and "[IPv6]:PORT" into host and port, keeping the default host when
 * no colon appears, and rebuilds that form with brackets when the host holds a colon.
 */
#include "tools/replay/Endpoint.h"

#include <charconv>

namespace {

std::optional<unsigned> ParsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range check lets 0 through; from_chars rejects a sign, spaces and overflow, and the end
    // check rejects trailing text such as "80x".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<Endpoint> Endpoint::Parse(std::string_view text)
{
    Endpoint endpoint;
    // The last colon splits host from port: "[::1]:80" gives "[::1]" and "80", while "10110" has
    // no colon and keeps the default host.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        if (host.starts_with('[') && host.ends_with(']'))
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string_view::npos)
            return std::nullopt; // an IPv6 address needs its brackets
        if (host.empty())
            return std::nullopt;
        endpoint.host = std::string(host);
        text.remove_prefix(colon + 1);
    }
    const std::optional<unsigned> port = ParsePort(text);
    if (!port)
        return std::nullopt;
    endpoint.port = *port;
    return endpoint;
}

std::string Endpoint::HostAndPort(unsigned actualPort) const
{
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(actualPort);
}
