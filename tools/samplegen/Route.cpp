#include "tools/samplegen/Route.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

constexpr int kCurveSteps = 12;

double LengthOf(LocalPoint a, LocalPoint b)
{
    return std::hypot(b.east - a.east, b.north - a.north);
}

LocalPoint Along(LocalPoint from, LocalPoint to, double metres)
{
    const double fraction = metres / LengthOf(from, to);
    return {from.east + (to.east - from.east) * fraction, from.north + (to.north - from.north) * fraction};
}

double Bearing(LocalPoint from, LocalPoint to)
{
    const double degrees = std::atan2(to.east - from.east, to.north - from.north) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double TurnAngle(LocalPoint before, LocalPoint corner, LocalPoint after)
{
    const double change = std::fabs(Bearing(corner, after) - Bearing(before, corner));
    return change > 180.0 ? 360.0 - change : change;
}

} // namespace

Route::Route(const std::vector<LocalPoint>& corners, double cornerRadius)
{
    if (corners.size() < 2)
        throw std::invalid_argument("a route needs at least two corners");
    AddPoint(corners.front());
    for (std::size_t i = 1; i + 1 < corners.size(); ++i)
        AddCorner(corners[i - 1], corners[i], corners[i + 1], cornerRadius);
    AddPoint(corners.back());
}

double Route::Length() const
{
    return distances_.back();
}

LocalPoint Route::PointAt(double distance) const
{
    distance = std::clamp(distance, 0.0, Length());
    const std::size_t i = SegmentAt(distance);
    return Along(points_[i], points_[i + 1], distance - distances_[i]);
}

double Route::HeadingAt(double distance) const
{
    const std::size_t i = SegmentAt(std::clamp(distance, 0.0, Length()));
    return Bearing(points_[i], points_[i + 1]);
}

double Route::DistanceNearest(LocalPoint point) const
{
    double best = 0.0;
    double bestGap = INFINITY;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
        const LocalPoint a = points_[i];
        const LocalPoint b = points_[i + 1];
        const double span = LengthOf(a, b);
        const double t = std::clamp(
            ((point.east - a.east) * (b.east - a.east) + (point.north - a.north) * (b.north - a.north)) / (span * span),
            0.0, 1.0);
        const double gap = LengthOf(point, {a.east + (b.east - a.east) * t, a.north + (b.north - a.north) * t});
        if (gap < bestGap) {
            bestGap = gap;
            best = distances_[i] + t * span;
        }
    }
    return best;
}

const std::vector<Turn>& Route::Turns() const
{
    return turns_;
}

void Route::AddCorner(LocalPoint before, LocalPoint corner, LocalPoint after, double radius)
{
    // The curve meets both streets where a circle of the radius touches them;
    // a quadratic Bezier through the corner follows that circle closely enough.
    const double angle = TurnAngle(before, corner, after);
    const double cut = std::min({radius * std::tan(angle * std::numbers::pi / 360.0), LengthOf(before, corner) / 2,
                                 LengthOf(corner, after) / 2});
    const LocalPoint entry = Along(corner, before, cut);
    const LocalPoint exit = Along(corner, after, cut);
    AddPoint(entry);
    const double entryDistance = distances_.back();
    for (int step = 1; step <= kCurveSteps; ++step) {
        const double t = static_cast<double>(step) / kCurveSteps;
        const double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
        AddPoint(
            {a * entry.east + b * corner.east + c * exit.east, a * entry.north + b * corner.north + c * exit.north});
    }
    turns_.push_back({(entryDistance + distances_.back()) / 2, angle});
}

void Route::AddPoint(LocalPoint point)
{
    if (!points_.empty() && LengthOf(points_.back(), point) < 1e-9)
        return;
    distances_.push_back(points_.empty() ? 0.0 : distances_.back() + LengthOf(points_.back(), point));
    points_.push_back(point);
}

std::size_t Route::SegmentAt(double distance) const
{
    const auto after = std::upper_bound(distances_.begin(), distances_.end(), distance);
    const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - distances_.begin() - 1));
    return std::min(index, points_.size() - 2);
}
