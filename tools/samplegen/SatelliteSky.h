#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

// One satellite as the receiver sees it.
struct SatelliteView {
    int prn = 0; // GPS satellite number
    double elevation = 0.0; // degrees above the horizon
    double azimuth = 0.0; // degrees clockwise from true north
    std::optional<int> snr; // signal to noise in dB-Hz; none when not tracked
    bool usedInFix = false;
};

// The GPS satellites above the drive: eleven in view, drifting across the
// sky at the slow pace of real orbits, with signal strengths that grow with
// elevation and flicker a little from second to second.
class SatelliteSky {
public:
    // A sky whose flicker comes from `seed`.
    explicit SatelliteSky(std::uint32_t seed);

    // The satellites in view `seconds` after the start, by number; call with rising times.
    std::vector<SatelliteView> At(int seconds);

    // Lowest elevation, in degrees, of a satellite tracked.
    static constexpr double kTrackedAbove = 7.0;
    // Lowest elevation, in degrees, of a satellite used for the fix.
    static constexpr double kUsedAbove = 15.0;

private:
    int SignalFor(double elevation);

    std::mt19937 random_;
};
