#include "tools/samplegen/SatelliteSky.h"

#include <algorithm>
#include <cmath>

namespace {

// Where each satellite starts and how it moves, in degrees and degrees a second.
struct Orbit {
    int prn;
    double elevation;
    double azimuth;
    double elevationRate;
    double azimuthRate;
};

constexpr Orbit orbits[] = {
    {2, 71.0, 38.0, -0.004, 0.012},   {5, 21.0, 296.0, -0.006, -0.003},  {10, 33.0, 178.0, 0.007, 0.004},
    {12, 55.0, 262.0, 0.005, -0.006}, {13, 4.0, 211.0, 0.003, 0.002},    {15, 26.0, 87.0, 0.006, -0.004},
    {18, 42.0, 311.0, -0.005, 0.005}, {20, 9.0, 141.0, 0.004, 0.003},    {23, 61.0, 127.0, -0.003, -0.009},
    {24, 23.0, 46.0, -0.004, 0.006},  {29, 11.0, 352.0, -0.002, -0.003},
};

double wrapDegrees(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

} // namespace

SatelliteSky::SatelliteSky(std::uint32_t seed)
    : random_(seed)
{
}

std::vector<SatelliteView> SatelliteSky::at(int seconds)
{
    std::vector<SatelliteView> sky;
    for (const Orbit& orbit : orbits) {
        SatelliteView view;
        view.prn = orbit.prn;
        view.elevation = orbit.elevation + orbit.elevationRate * seconds;
        view.azimuth = wrapDegrees(orbit.azimuth + orbit.azimuthRate * seconds);
        const int signal = signalFor(view.elevation);
        if (view.elevation >= trackedAbove)
            view.snr = signal;
        view.usedInFix = view.elevation >= usedAbove;
        sky.push_back(view);
    }
    return sky;
}

int SatelliteSky::signalFor(double elevation)
{
    // Drawn for every satellite, tracked or not, so the flicker of one does
    // not depend on whether another is tracked.
    const int flicker = static_cast<int>(random_() % 5) - 2;
    const int signal = static_cast<int>(std::lround(24.0 + 0.35 * elevation)) + flicker;
    return std::clamp(signal, 15, 52);
}
