#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// NMEA 0183 sentences as a receiver sends them, numbered so that every
// position report is unique and can be recognised again byte for byte: a
// host that reads the hand-off can tell which report it holds, and whether
// it is whole.
class NumberedSentences {
public:
    // The position report number `n`: a $GPRMC sentence without its line end.
    static std::string Rmc(std::uint64_t n);

    // The number of a report made by Rmc(), or -1 if `line` is not exactly
    // one (with or without its CR LF).
    static std::int64_t RmcNumber(std::string_view line);

    // One of the sentences a receiver sends besides the RMC (fix data,
    // satellites in view, active satellites, course over ground), chosen by
    // `n`; no line end.
    static std::string Other(std::uint64_t n);
};
