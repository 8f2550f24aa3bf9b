// Realistic NMEA 0183 traffic for the benchmark: valid checksums, GP talker,
// the usual mix a consumer receiver sends once a second, and a track that
// moves so that no two RMC sentences are alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// "$" + body + "*" + checksum + CR LF, for a body given without '$' or '*'.
std::string nmea_sentence(std::string_view body);

class NmeaSource {
public:
    explicit NmeaSource(std::uint64_t seed, std::int64_t start_epoch = 1700000000);

    // The next RMC sentence; advances the receiver's clock by one second.
    std::string rmc();
    // One non-RMC sentence, cycling through GGA, GSA, GSV, VTG and GLL.
    std::string other();
    // A receiver's second: seven non-RMC sentences, then the RMC.
    void second(std::string& out, std::string* rmc_out = nullptr);

    std::uint64_t random();
    // Uniform in [lo, hi).
    double uniform(double lo, double hi);

private:
    std::string gga() const;
    std::string gsa() const;
    std::string gsv(int index) const;
    std::string vtg() const;
    std::string gll() const;
    std::string clock_text() const;
    void advance();

    std::uint64_t state_;
    std::int64_t epoch_;
    double lat_ = 48.1173, lon_ = 11.5167, speed_kn_ = 22.4, course_ = 84.4;
    int other_index_ = 0;
};

// An RMC-terminated stream of whole sentences, at most max_bytes long.
struct Stream {
    std::string bytes;
    std::size_t rmc_lines = 0;
    std::string last_rmc; // without its CR LF
};
Stream make_stream(NmeaSource& source, std::size_t max_bytes);
