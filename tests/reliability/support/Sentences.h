#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// NMEA 0183 sentences as a receiver sends them, numbered so that every
// position report is unique and can be recognised again byte for byte.
namespace sentences {

// "$" + body + "*" + the two-digit checksum (XOR of the body's bytes).
std::string WithChecksum(std::string_view body);

// The position report number `n`: a $GPRMC sentence without its line end.
std::string Rmc(std::uint64_t n);

// The number of a report made by Rmc(), or -1 if `line` is not exactly one
// (with or without its CR LF).
std::int64_t RmcNumber(std::string_view line);

// One of the sentences a receiver sends besides the RMC (fix data, satellites
// in view, active satellites, course over ground), chosen by `n`; no line end.
std::string Other(std::uint64_t n);

} // namespace sentences
