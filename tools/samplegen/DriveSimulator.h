#pragma once

#include "tools/samplegen/Route.h"

#include <vector>

// A place where the car stands still for a while, such as a red light.
struct RouteStop {
    double distance = 0.0; // metres from the start of the route
    double seconds = 0.0; // how long the car stands there
};

// How the car is driven.
struct DrivePlan {
    double cruiseSpeed = 11.0; // m/s on a straight road
    double cornerSpeed = 4.5; // m/s through a right-angle turn
    double acceleration = 1.6; // m/s² when pulling away
    double plannedBraking = 1.4; // m/s² the driver plans with
    double waitAtStart = 5.0; // seconds parked before leaving
    double waitAtEnd = 5.0; // seconds parked after arriving
    std::vector<RouteStop> stops; // in order along the route
};

// Where the car is at one moment.
struct DriveState {
    int second = 0; // whole seconds since the start
    double distance = 0.0; // metres along the route
    double speed = 0.0; // m/s
};

// Drives a car along a route: pulls away, keeps a cruising speed that
// wanders a little as a driver's does, slows for turns, halts at stops and
// parks at the end. Deterministic: the same plan gives the same drive.
class DriveSimulator {
public:
    // A drive along `route` as `plan` says.
    DriveSimulator(const Route& route, DrivePlan plan);

    // The car's state at every whole second from the start until it has stood at the end for waitAtEnd.
    std::vector<DriveState> run();

private:
    void step(double time);
    double targetSpeed(double time) const;
    double cruiseAt(double time) const;
    double turnLimit() const;
    double stopLimit(double stopDistance) const;
    double nextStopDistance() const;
    void arriveIfAtStop();

    const Route& route_;
    DrivePlan plan_;
    double distance_ = 0.0;
    double speed_ = 0.0;
    double standingLeft_ = 0.0;
    std::size_t nextStop_ = 0;
    bool arrived_ = false;
};
