#include "tools/samplegen/SampleDrive.h"

#include "tools/samplegen/DopCalculator.h"
#include "tools/samplegen/DriveSimulator.h"
#include "tools/samplegen/FixFormatter.h"
#include "tools/samplegen/PositionJitter.h"
#include "tools/samplegen/Route.h"
#include "tools/samplegen/SatelliteSky.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace std::chrono;

// The corners the car drives through, read off a street map.
const std::vector<GeoPoint> corners {
    {38.89221, -77.03025}, // Constitution Ave NW, east of 14th St: parked
    {38.89230, -77.02190}, // Constitution Ave and 7th St: right
    {38.88760, -77.02190}, // 7th St and Independence Ave: right
    {38.88690, -77.03200}, // Independence Ave and 14th St: right
    {38.89220, -77.03200}, // 14th St and Constitution Ave: right
    {38.89224, -77.02880}, // Constitution Ave NW, near 12th St: parked
};

struct RedLight {
    GeoPoint stopLine;
    double seconds;
};

const std::vector<RedLight> redLights {
    {{38.89226, -77.02505}, 24.0}, // Constitution Ave, before 9th St
    {{38.88692, -77.03170}, 17.0}, // Independence Ave, before 14th St
};

constexpr double cornerRadius = 10.0;
constexpr std::uint32_t skySeed = 20240608;
constexpr std::uint32_t jitterSeed = 1358;
constexpr double groundAltitude = 6.0; // metres above sea level on the Mall
constexpr double geoidSeparation = -33.2; // metres, around Washington
constexpr double magneticVariation = -10.8; // degrees, west
const sys_seconds startTime = sys_days {2024y / June / 8} + 13h + 58min + 20s;

DrivePlan planFor(const Route& route, const LocalFrame& frame)
{
    DrivePlan plan;
    for (const RedLight& light : redLights)
        plan.stops.push_back({route.distanceNearest(frame.toLocal(light.stopLine)), light.seconds});
    return plan;
}

Fix fixAt(const DriveState& state, const Route& route, const LocalFrame& frame, PositionJitter& jitter,
          SatelliteSky& sky)
{
    Fix fix;
    fix.time = startTime + seconds(state.second);
    const LocalPoint place = route.pointAt(state.distance);
    const LocalPoint error = jitter.nextOffset();
    fix.position = frame.toGeo({place.east + error.east, place.north + error.north});
    // Standing still, a receiver has no movement to measure: it reports no
    // speed and a steady course, here the heading of the road.
    const double speedError = jitter.nextSpeedOffset();
    const double courseError = jitter.nextCourseOffset();
    const bool moving = state.speed > 0.5;
    fix.speed = moving ? state.speed + speedError : 0.0;
    fix.course = std::fmod(route.headingAt(state.distance) + (moving ? courseError : 0.0) + 360.0, 360.0);
    fix.altitude = groundAltitude + 0.8 * std::sin(state.distance / 400.0) + jitter.nextAltitudeOffset();
    fix.geoidSeparation = geoidSeparation;
    fix.magneticVariation = magneticVariation;
    fix.sky = sky.at(state.second);
    fix.dop = DopCalculator::compute(fix.sky);
    return fix;
}

} // namespace

std::string SampleDrive::header()
{
    return "# mmhook sample drive for nmea-replay: a car driving once round the National Mall,\n"
           "# Washington, D.C. (east on Constitution Ave NW, south on 7th St, west on Independence\n"
           "# Ave SW, north on 14th St), one fix a second: RMC, GGA, GSA and GSV sentences.\n"
           "# Simulated by nmea-sample-gen (tools/samplegen) from a few chosen street corners;\n"
           "# not a recording. Regenerate with: cmake --build BUILD --target regenerate-sample\n";
}

std::string SampleDrive::text()
{
    const LocalFrame frame(corners.front());
    std::vector<LocalPoint> localCorners;
    for (const GeoPoint& corner : corners)
        localCorners.push_back(frame.toLocal(corner));
    const Route route(localCorners, cornerRadius);
    PositionJitter jitter(jitterSeed);
    SatelliteSky sky(skySeed);
    std::string log = header();
    for (const DriveState& state : DriveSimulator(route, planFor(route, frame)).run()) {
        for (const std::string& sentence : FixFormatter::sentences(fixAt(state, route, frame, jitter, sky)))
            log += sentence + "\n";
    }
    return log;
}
