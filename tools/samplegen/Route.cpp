/*
 * Builds a polyline from corner points, replacing each inner corner with a quadratic Bezier
 * sampled in twelve steps, and records each point's distance from the start. Queries binary-search
 * those distances for a segment and interpolate along it; distanceNearest instead projects onto
 * every segment.
 */
#include "tools/samplegen/Route.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

constexpr int curveSteps = 12;

double lengthOf(LocalPoint a, LocalPoint b)
{
    return std::hypot(b.east - a.east, b.north - a.north);
}

LocalPoint along(LocalPoint from, LocalPoint to, double metres)
{
    const double fraction = metres / lengthOf(from, to);
    return {from.east + (to.east - from.east) * fraction, from.north + (to.north - from.north) * fraction};
}

double bearing(LocalPoint from, LocalPoint to)
{
    // Passing east before north gives a compass bearing: a step due east yields 90°.
    const double degrees = std::atan2(to.east - from.east, to.north - from.north) * 180.0 / std::numbers::pi;
    return degrees < 0 ? degrees + 360.0 : degrees;
}

double turnAngle(LocalPoint before, LocalPoint corner, LocalPoint after)
{
    const double change = std::fabs(bearing(corner, after) - bearing(before, corner));
    // Folds the difference into 0 to 180 so a turn across north counts right: bearings 350 and 10
    // differ by 340, folded to 20.
    return change > 180.0 ? 360.0 - change : change;
}

} // namespace

Route::Route(const std::vector<LocalPoint>& corners, double cornerRadius)
{
    if (corners.size() < 2)
        throw std::invalid_argument("a route needs at least two corners");
    addPoint(corners.front());
    for (std::size_t i = 1; i + 1 < corners.size(); ++i)
        addCorner(corners[i - 1], corners[i], corners[i + 1], cornerRadius);
    addPoint(corners.back());
}

double Route::length() const
{
    return distances_.back();
}

LocalPoint Route::pointAt(double distance) const
{
    distance = std::clamp(distance, 0.0, length());
    const std::size_t i = segmentAt(distance);
    return along(points_[i], points_[i + 1], distance - distances_[i]);
}

double Route::headingAt(double distance) const
{
    const std::size_t i = segmentAt(std::clamp(distance, 0.0, length()));
    return bearing(points_[i], points_[i + 1]);
}

double Route::distanceNearest(LocalPoint point) const
{
    double best = 0.0;
    double bestGap = INFINITY;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
        const LocalPoint a = points_[i];
        const LocalPoint b = points_[i + 1];
        const double span = lengthOf(a, b);
        // The point's projection onto the segment as a fraction of its length, clamped so the
        // nearest place stays on the segment.
        const double t = std::clamp(
            ((point.east - a.east) * (b.east - a.east) + (point.north - a.north) * (b.north - a.north)) / (span * span),
            0.0, 1.0);
        const double gap = lengthOf(point, {a.east + (b.east - a.east) * t, a.north + (b.north - a.north) * t});
        if (gap < bestGap) {
            bestGap = gap;
            best = distances_[i] + t * span;
        }
    }
    return best;
}

const std::vector<Turn>& Route::turns() const
{
    return turns_;
}

void Route::addCorner(LocalPoint before, LocalPoint corner, LocalPoint after, double radius)
{
    // The curve meets both streets where a circle of the radius touches them;
    // a quadratic Bezier through the corner follows that circle closely enough.
    const double angle = turnAngle(before, corner, after);
    // The tangent length is r·tan(angle/2): a 90° turn with a 10 m radius cuts 10 m. Capping at
    // half of each street keeps neighbouring curves from overlapping.
    const double cut = std::min({radius * std::tan(angle * std::numbers::pi / 360.0), lengthOf(before, corner) / 2,
                                 lengthOf(corner, after) / 2});
    const LocalPoint entry = along(corner, before, cut);
    const LocalPoint exit = along(corner, after, cut);
    addPoint(entry);
    const double entryDistance = distances_.back();
    for (int step = 1; step <= curveSteps; ++step) {
        const double t = static_cast<double>(step) / curveSteps;
        const double a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
        addPoint(
            {a * entry.east + b * corner.east + c * exit.east, a * entry.north + b * corner.north + c * exit.north});
    }
    turns_.push_back({(entryDistance + distances_.back()) / 2, angle});
}

void Route::addPoint(LocalPoint point)
{
    // Drops points within 1e-9 m of the last, so no segment has zero length; with half-street
    // cuts, one curve's exit lands on the next curve's entry.
    if (!points_.empty() && lengthOf(points_.back(), point) < 1e-9)
        return;
    distances_.push_back(points_.empty() ? 0.0 : distances_.back() + lengthOf(points_.back(), point));
    points_.push_back(point);
}

std::size_t Route::segmentAt(double distance) const
{
    // The point before the first one past `distance` starts its segment; at the route's end this
    // is the last point, so the index is capped to the last segment.
    const auto after = std::upper_bound(distances_.begin(), distances_.end(), distance);
    const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - distances_.begin() - 1));
    return std::min(index, points_.size() - 2);
}
