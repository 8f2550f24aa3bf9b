/*
 * Tests the sample generator's parts on their own: the local plane frame against known degree
 * lengths, the route's rounded corners and lookups along it, the DOP calculation against a
 * geometry worked by hand, and a simulated drive's second-by-second states. Each test builds its
 * inputs directly, and the route tests share one square block with a corner radius of 10 m.
 */
#include "tools/samplegen/DopCalculator.h"
#include "tools/samplegen/DriveSimulator.h"
#include "tools/samplegen/LocalFrame.h"
#include "tools/samplegen/Route.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <stdexcept>

namespace {

TEST(LocalFrame, MeasuresDegreesAsOnTheEllipsoid)
{
    const LocalFrame frame({45.0, 10.0});
    const LocalPoint north = frame.toLocal({46.0, 10.0});
    const LocalPoint east = frame.toLocal({45.0, 11.0});
    EXPECT_NEAR(north.north, 111132.0, 20.0); // a degree of latitude at 45°
    EXPECT_NEAR(east.east, 78847.0, 20.0); // a degree of longitude at 45°
    // A point 1234.5 m east and 678.9 m south, sent to degrees and back, must return within a
    // micrometre.
    const GeoPoint back = frame.toGeo({1234.5, -678.9});
    const LocalPoint again = frame.toLocal(back);
    EXPECT_NEAR(again.east, 1234.5, 1e-6);
    EXPECT_NEAR(again.north, -678.9, 1e-6);
}

// A square block of 100 m sides, driven east, south, west.
Route squareRoute()
{
    return Route({{0, 0}, {100, 0}, {100, -100}, {0, -100}}, 10.0);
}

TEST(Route, RoundsCornersIntoCurves)
{
    const Route route = squareRoute();
    // Each curve cuts 2r off the corner and adds about a quarter circle, r·π/2.
    EXPECT_NEAR(route.length(), 300.0 - 2 * (20.0 - 10.0 * std::numbers::pi / 2), 2.0);
    // Only two corners: east to south and south to west; the route ends at its last point.
    ASSERT_EQ(route.turns().size(), 2u);
    EXPECT_NEAR(route.turns()[0].angleDegrees, 90.0, 1e-9);
    EXPECT_NEAR(route.turns()[1].angleDegrees, 90.0, 1e-9);
    // The curve starts r = 10 m before the first corner at 100 m, and the expected value puts a
    // turn's distance halfway round its quarter circle, 10·π/4 ≈ 7.85 m further.
    EXPECT_NEAR(route.turns()[0].distance, 90.0 + 10.0 * std::numbers::pi / 4, 1.0);
}

TEST(Route, GivesPlaceAndHeadingAlongTheWay)
{
    const Route route = squareRoute();
    EXPECT_NEAR(route.pointAt(50).east, 50.0, 1e-9);
    EXPECT_NEAR(route.pointAt(50).north, 0.0, 1e-9);
    EXPECT_NEAR(route.headingAt(50), 90.0, 1e-9);
    // 30 m past the first turn's middle the route is on the southward leg, heading 180.
    EXPECT_NEAR(route.headingAt(route.turns()[0].distance + 30), 180.0, 1e-9);
    EXPECT_NEAR(route.headingAt(route.length() - 1), 270.0, 1e-9);
    // Halfway round the first curve the heading lies strictly between east and south.
    const double inCurve = route.headingAt(route.turns()[0].distance);
    EXPECT_GT(inCurve, 100.0);
    EXPECT_LT(inCurve, 170.0);
    // Distances past the end clamp to the last point, whose east is 0.
    EXPECT_NEAR(route.pointAt(route.length() + 50).east, 0.0, 1e-9);
    // (50, 3) lies 3 m off the first leg; the answer is the distance along the route to its
    // nearest point, 50, not the 3 m gap.
    EXPECT_NEAR(route.distanceNearest({50, 3}), 50.0, 1e-9);
}

TEST(DopCalculator, MatchesAWorkedGeometry)
{
    // One satellite overhead, three on the horizon 120° apart: by hand,
    // Q = diag(2/3, 2/3) for east and north and 4/3 for up.
    const std::vector<SatelliteView> sky {{1, 90, 0, 40, true},
                                          {2, 0, 0, 40, true},
                                          {3, 0, 120, 40, true},
                                          {4, 0, 240, 40, true},
                                          {5, 30, 60, 40, false}};
    // Satellite 5 is marked unused and is left out of the hand-worked values.
    const Dop dop = DopCalculator::compute(sky);
    EXPECT_NEAR(dop.horizontal, std::sqrt(4.0 / 3.0), 1e-9);
    EXPECT_NEAR(dop.vertical, std::sqrt(4.0 / 3.0), 1e-9);
    // PDOP is sqrt(HDOP² + VDOP²) = sqrt(4/3 + 4/3) = sqrt(8/3).
    EXPECT_NEAR(dop.position, std::sqrt(8.0 / 3.0), 1e-9);
}

TEST(DopCalculator, NeedsFourSatellites)
{
    const std::vector<SatelliteView> sky {
        {1, 90, 0, 40, true}, {2, 10, 0, 40, true}, {3, 10, 120, 40, true}, {4, 10, 240, 40, false}};
    // Only three of the four are used, and compute demands at least four.
    EXPECT_THROW(DopCalculator::compute(sky), std::invalid_argument);
}

TEST(DriveSimulator, DrivesTheRouteStopsAndParks)
{
    const Route route = squareRoute();
    DrivePlan plan;
    plan.waitAtStart = 3;
    plan.waitAtEnd = 4;
    plan.stops = {{150.0, 10.0}};
    // The loop below expects one state per second, numbered from 0.
    const std::vector<DriveState> states = DriveSimulator(route, plan).run();
    ASSERT_GT(states.size(), 20u);
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].second, static_cast<int>(i));
        EXPECT_LE(states[i].speed, plan.cruiseSpeed + 1.0);
        if (i > 0) {
            EXPECT_GE(states[i].distance, states[i - 1].distance);
        }
    }
    // A waitAtStart of 3 keeps seconds 0, 1 and 2 standing at the start.
    EXPECT_EQ(states[2].speed, 0.0);
    EXPECT_EQ(states[2].distance, 0.0);
    // The drive ends parked at the route's end, within 0.3 m.
    EXPECT_NEAR(states.back().distance, route.length(), 0.3);
    EXPECT_EQ(states.back().speed, 0.0);
    int secondsAtStop = 0;
    for (const DriveState& state : states)
        secondsAtStop += std::fabs(state.distance - 150.0) < 0.3 && state.speed == 0.0 ? 1 : 0;
    EXPECT_GE(secondsAtStop, 9);
    EXPECT_LE(secondsAtStop, 11);
}

} // namespace
