/*
 * Steps a car along a route 50 times a second and samples it once a second. Each step either
 * counts down a standing time or moves speed toward the lowest of three limits: a wandering cruise
 * speed, the speed from which braking still reaches each coming turn's speed, and the same for the
 * next stop. It then advances distance and checks for arrival. The route's end serves as the last
 * stop, after which the car stands for waitAtEnd.
 */
#include "tools/samplegen/DriveSimulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int stepsPerSecond = 50;
constexpr double stepSeconds = 1.0 / stepsPerSecond;
constexpr double curveHalfLength = 8.0; // metres from the start of a curve to its middle
constexpr double stopTolerance = 0.3; // metres short of a stop line that count as there
constexpr double creepSpeed = 0.8; // m/s when rolling up to a stop line
constexpr double hardestBraking = 3.0; // m/s²

} // namespace

DriveSimulator::DriveSimulator(const Route& route, DrivePlan plan)
    : route_(route)
    , plan_(std::move(plan))
{
    standingLeft_ = plan_.waitAtStart;
}

std::vector<DriveState> DriveSimulator::run()
{
    std::vector<DriveState> states;
    double endLeft = plan_.waitAtEnd;
    for (long tick = 0;; ++tick) {
        // The sample is taken before the tick's step, so second 0 records the parked start. The
        // run ends at the first whole second on which endLeft has reached zero.
        if (tick % stepsPerSecond == 0) {
            states.push_back({static_cast<int>(tick / stepsPerSecond), distance_, speed_});
            if (arrived_ && endLeft <= 0)
                return states;
        }
        if (arrived_)
            endLeft -= stepSeconds;
        else
            step(static_cast<double>(tick) * stepSeconds);
    }
}

void DriveSimulator::step(double time)
{
    if (standingLeft_ > 0) {
        standingLeft_ -= stepSeconds;
        return;
    }
    const double change = targetSpeed(time) - speed_;
    // Pull fades with speed. With the default plan it is 1.6 m/s² from standstill and 1.6·(1 −
    // 11/17.6) = 0.6 m/s² at 11 m/s. It is never below a fifth of the plan's acceleration.
    const double pull = plan_.acceleration * std::max(0.2, 1.0 - speed_ / (1.6 * plan_.cruiseSpeed));
    // One step changes speed by at most −0.06 m/s (3 m/s² braking) or pull·0.02.
    speed_ += std::clamp(change, -hardestBraking * stepSeconds, pull * stepSeconds);
    distance_ = std::min(distance_ + speed_ * stepSeconds, route_.length());
    arriveIfAtStop();
}

double DriveSimulator::targetSpeed(double time) const
{
    return std::min({cruiseAt(time), turnLimit(), stopLimit(nextStopDistance())});
}

double DriveSimulator::cruiseAt(double time) const
{
    // A driver holds a speed only roughly.
    const double wander
        = 0.6 * std::sin(2 * std::numbers::pi * time / 47.0) + 0.3 * std::sin(2 * std::numbers::pi * time / 13.0);
    return plan_.cruiseSpeed + wander;
}

double DriveSimulator::turnLimit() const
{
    double limit = INFINITY;
    for (const Turn& turn : route_.turns()) {
        // Skips turns more than 8 m behind the car. A turn being driven through still counts with
        // ahead = 0, so the car holds turnSpeed through the curve.
        if (turn.distance + curveHalfLength < distance_)
            continue;
        const double sharpness = std::min(1.0, turn.angleDegrees / 90.0);
        // A 45° turn with the default plan gives sharpness 0.5 and 11 − 6.5·0.5 = 7.75 m/s.
        // Anything past 90° counts as 90°.
        const double turnSpeed = plan_.cruiseSpeed - (plan_.cruiseSpeed - plan_.cornerSpeed) * sharpness;
        const double ahead = std::max(0.0, turn.distance - curveHalfLength - distance_);
        // √(vt² + 2·a·d) is the top speed from which braking at plannedBraking reaches vt in d
        // metres. For example, 4.5 m/s with 20 m to go gives √(20.25 + 56) ≈ 8.73 m/s.
        limit = std::min(limit, std::sqrt(turnSpeed * turnSpeed + 2 * plan_.plannedBraking * ahead));
    }
    return limit;
}

double DriveSimulator::stopLimit(double stopDistance) const
{
    const double ahead = stopDistance - distance_ - stopTolerance;
    // The 0.8 m/s floor keeps the car creeping up to the line where the braking speed falls to
    // zero. Otherwise it would halt short and never arrive.
    return std::max(creepSpeed, std::sqrt(2 * plan_.plannedBraking * std::max(0.0, ahead)));
}

double DriveSimulator::nextStopDistance() const
{
    return nextStop_ < plan_.stops.size() ? plan_.stops[nextStop_].distance : route_.length();
}

void DriveSimulator::arriveIfAtStop()
{
    // Within 0.3 m of the next stop or the route end the car halts at once; speed drops to zero
    // from its creep.
    if (nextStopDistance() - distance_ > stopTolerance)
        return;
    speed_ = 0.0;
    // Each stop is used once. Once all are used, reaching the route end sets arrived_.
    if (nextStop_ < plan_.stops.size())
        standingLeft_ = plan_.stops[nextStop_++].seconds;
    else
        arrived_ = true;
}
