#include "tools/samplegen/DriveSimulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kStepsPerSecond = 50;
constexpr double kStepSeconds = 1.0 / kStepsPerSecond;
constexpr double kCurveHalfLength = 8.0; // metres from the start of a curve to its middle
constexpr double kStopTolerance = 0.3; // metres short of a stop line that count as there
constexpr double kCreepSpeed = 0.8; // m/s when rolling up to a stop line
constexpr double kHardestBraking = 3.0; // m/s²

} // namespace

DriveSimulator::DriveSimulator(const Route& route, DrivePlan plan)
    : route_(route)
    , plan_(std::move(plan))
{
    standingLeft_ = plan_.waitAtStart;
}

std::vector<DriveState> DriveSimulator::Run()
{
    std::vector<DriveState> states;
    double endLeft = plan_.waitAtEnd;
    for (long tick = 0;; ++tick) {
        if (tick % kStepsPerSecond == 0) {
            states.push_back({static_cast<int>(tick / kStepsPerSecond), distance_, speed_});
            if (arrived_ && endLeft <= 0)
                return states;
        }
        if (arrived_)
            endLeft -= kStepSeconds;
        else
            Step(static_cast<double>(tick) * kStepSeconds);
    }
}

void DriveSimulator::Step(double time)
{
    if (standingLeft_ > 0) {
        standingLeft_ -= kStepSeconds;
        return;
    }
    const double change = TargetSpeed(time) - speed_;
    const double pull = plan_.acceleration * std::max(0.2, 1.0 - speed_ / (1.6 * plan_.cruiseSpeed));
    speed_ += std::clamp(change, -kHardestBraking * kStepSeconds, pull * kStepSeconds);
    distance_ = std::min(distance_ + speed_ * kStepSeconds, route_.Length());
    ArriveIfAtStop();
}

double DriveSimulator::TargetSpeed(double time) const
{
    return std::min({CruiseAt(time), TurnLimit(), StopLimit(NextStopDistance())});
}

double DriveSimulator::CruiseAt(double time) const
{
    // A driver holds a speed only roughly.
    const double wander
        = 0.6 * std::sin(2 * std::numbers::pi * time / 47.0) + 0.3 * std::sin(2 * std::numbers::pi * time / 13.0);
    return plan_.cruiseSpeed + wander;
}

double DriveSimulator::TurnLimit() const
{
    double limit = INFINITY;
    for (const Turn& turn : route_.Turns()) {
        if (turn.distance + kCurveHalfLength < distance_)
            continue;
        const double sharpness = std::min(1.0, turn.angleDegrees / 90.0);
        const double turnSpeed = plan_.cruiseSpeed - (plan_.cruiseSpeed - plan_.cornerSpeed) * sharpness;
        const double ahead = std::max(0.0, turn.distance - kCurveHalfLength - distance_);
        limit = std::min(limit, std::sqrt(turnSpeed * turnSpeed + 2 * plan_.plannedBraking * ahead));
    }
    return limit;
}

double DriveSimulator::StopLimit(double stopDistance) const
{
    const double ahead = stopDistance - distance_ - kStopTolerance;
    return std::max(kCreepSpeed, std::sqrt(2 * plan_.plannedBraking * std::max(0.0, ahead)));
}

double DriveSimulator::NextStopDistance() const
{
    return nextStop_ < plan_.stops.size() ? plan_.stops[nextStop_].distance : route_.Length();
}

void DriveSimulator::ArriveIfAtStop()
{
    if (NextStopDistance() - distance_ > kStopTolerance)
        return;
    speed_ = 0.0;
    if (nextStop_ < plan_.stops.size())
        standingLeft_ = plan_.stops[nextStop_++].seconds;
    else
        arrived_ = true;
}
