#pragma once

#include <optional>
#include <string>
#include <string_view>

// A network address as nmea-replay's options give it: "PORT", "HOST:PORT" or
// "[IPv6]:PORT". Without a host it is 127.0.0.1, this machine only.
struct Endpoint {
    std::string host = "127.0.0.1";
    unsigned port = 0;

    // Reads `text`; nothing if it is not one of the forms above or the port is above 65535.
    static std::optional<Endpoint> Parse(std::string_view text);

    // HOST:PORT again, with an IPv6 host in brackets.
    std::string HostAndPort(unsigned actualPort) const;
};
