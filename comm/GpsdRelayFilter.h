#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Picks the NMEA sentences out of what gpsd sends a client that asked for its
// NMEA relay. gpsd mixes them with its own JSON reports ({"class":"TPV",...}),
// which describe positions too but are not NMEA: only whole lines that start
// like an NMEA sentence ('$', or '!' for AIS) go on, with their line end.
// Keeping whole lines only means a JSON line can never reach the hand-off,
// even when a read ends in its middle; the part is held until its line ends.
class GpsdRelayFilter {
public:
    // A line longer than this without a line end is not gpsd's and is dropped;
    // it bounds what is held.
    static constexpr std::size_t kMaxLine = 64 * 1024;

    // Adds `bytes` from the socket; appends every finished NMEA line to `out`.
    void Feed(std::string_view bytes, std::string& out);

    // Forgets a partly received line.
    void Reset();

private:
    void EndLine(std::string& out);

    std::string partial_;
    bool overlong_ = false;
};
