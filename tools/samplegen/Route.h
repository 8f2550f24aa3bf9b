#pragma once

#include "tools/samplegen/LocalFrame.h"

#include <vector>

// A turn of a route, for planning how fast to take it.
struct Turn {
    double distance = 0.0; // metres from the start to the middle of the curve
    double angleDegrees = 0.0; // how far the heading turns, either way
};

// A road route through a list of corners, each corner rounded into a curve
// as a car drives it, so the heading changes smoothly.
class Route {
public:
    // A route through `corners` (at least two), each inner corner rounded with `cornerRadius` metres.
    Route(const std::vector<LocalPoint>& corners, double cornerRadius);

    // Length in metres.
    double length() const;

    // The place `distance` metres from the start (clamped to the route).
    LocalPoint pointAt(double distance) const;

    // The heading at `distance`, in degrees clockwise from true north, 0 to 360.
    double headingAt(double distance) const;

    // How far along the route the place nearest to `point` lies.
    double distanceNearest(LocalPoint point) const;

    // The turns, in order along the route.
    const std::vector<Turn>& turns() const;

private:
    void addCorner(LocalPoint before, LocalPoint corner, LocalPoint after, double radius);
    void addPoint(LocalPoint point);
    std::size_t segmentAt(double distance) const;

    std::vector<LocalPoint> points_;
    std::vector<double> distances_; // from the start to each point
    std::vector<Turn> turns_;
};
