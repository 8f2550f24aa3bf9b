#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How fast a serial device is read: a fixed speed in baud, or automatic,
// where the speed is found by listening for NMEA at the usual ones (see
// SpeedHunt). Network sources have no speed and ignore it.
class LineSpeed {
public:
    // The slowest and fastest speed taken; standard and common non-standard
    // serial speeds fit between them.
    static constexpr std::int32_t kMinBaud = 50;
    static constexpr std::int32_t kMaxBaud = 4'000'000;

    // The NMEA 0183 speed, used when none is chosen.
    static constexpr std::int32_t kNmeaBaud = 4800;

    // What the command line and the settings file call an automatic speed.
    static constexpr std::string_view kAutomaticText = "auto";

    // 4800 baud.
    LineSpeed() = default;

    // A fixed speed of `baud`; the caller keeps it within kMinBaud..kMaxBaud.
    [[nodiscard]] static LineSpeed Fixed(std::int32_t baud) { return LineSpeed(baud); }

    // An automatic speed.
    [[nodiscard]] static LineSpeed Automatic() { return LineSpeed(0); }

    // Reads "auto" or a whole number of baud within kMinBaud..kMaxBaud. On a
    // bad text gives nothing and, when `problem` is given, says why.
    [[nodiscard]] static std::optional<LineSpeed> Parse(std::string_view text, std::string* problem = nullptr);

    // Reads a fixed speed only, as Parse does but refusing "auto".
    [[nodiscard]] static std::optional<LineSpeed> ParseFixed(std::string_view text, std::string* problem = nullptr);

    // True when the speed is to be found by listening.
    [[nodiscard]] bool IsAutomatic() const { return baud_ == 0; }

    // The fixed speed in baud; 0 when automatic.
    [[nodiscard]] std::int32_t Baud() const { return baud_; }

    // "auto" or the speed as digits, as Parse reads it.
    [[nodiscard]] std::string Text() const;

    friend bool operator==(const LineSpeed&, const LineSpeed&) = default;

private:
    explicit LineSpeed(std::int32_t baud)
        : baud_(baud)
    {
    }

    std::int32_t baud_ = kNmeaBaud;
};
