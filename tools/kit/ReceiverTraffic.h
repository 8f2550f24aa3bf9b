#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Realistic NMEA 0183 traffic, as a consumer receiver sends it once a second:
// GP talker, valid checksums, the usual mix of sentences, and a track that
// moves so that no two RMC sentences are alike. The same seed gives the same
// bytes on every machine. Every sentence ends in CR LF.
class ReceiverTraffic {
public:
    // An RMC-terminated run of whole receiver seconds.
    struct Stream {
        std::string bytes;
        std::size_t rmcLines = 0;
        std::string lastRmc; // without its CR LF
    };

    // A receiver whose clock starts at `startEpoch` (seconds since 1970, UTC).
    explicit ReceiverTraffic(std::uint64_t seed, std::int64_t startEpoch = 1700000000);

    // The next RMC sentence; advances the receiver's clock by one second.
    std::string Rmc();

    // One non-RMC sentence, cycling through GGA, GSA, GSV, VTG and GLL.
    std::string Other();

    // Appends a receiver's second to `out`: seven non-RMC sentences, then the
    // RMC, which is also given (without CR LF) in `rmcOut` if set.
    void Second(std::string& out, std::string* rmcOut = nullptr);

    // Whole seconds, at most `maxBytes` long.
    Stream MakeStream(std::size_t maxBytes);

    // The next number of the generator's random sequence (splitmix64).
    std::uint64_t Random();

    // A random number in [low, high).
    double Uniform(double low, double high);

private:
    std::string Gga() const;
    std::string Gsa() const;
    std::string Gsv(int index) const;
    std::string Vtg() const;
    std::string Gll() const;
    std::string ClockText() const;
    void Advance();

    std::uint64_t state_;
    std::int64_t epoch_;
    double latitude_ = 48.1173;
    double longitude_ = 11.5167;
    double speedKnots_ = 22.4;
    double course_ = 84.4;
    int otherIndex_ = 0;
};
