/*
 * Converts between degrees and metres near an origin by scaling coordinate differences with two
 * per-degree lengths fixed in the constructor; toLocal and toGeo use the same factors, so each
 * undoes the other.
 */
#include "tools/samplegen/LocalFrame.h"

#include <cmath>
#include <numbers>

LocalFrame::LocalFrame(GeoPoint origin)
    : origin_(origin)
{
    // Lengths of a degree on the WGS 84 ellipsoid at the origin's latitude.
    const double phi = origin.latitude * std::numbers::pi / 180.0;
    metresPerDegreeLatitude_ = 111132.92 - 559.82 * std::cos(2 * phi) + 1.175 * std::cos(4 * phi);
    // At the equator this gives 111412.84 − 93.5, about 111319 m a degree.
    metresPerDegreeLongitude_ = 111412.84 * std::cos(phi) - 93.5 * std::cos(3 * phi);
}

LocalPoint LocalFrame::toLocal(GeoPoint point) const
{
    return {(point.longitude - origin_.longitude) * metresPerDegreeLongitude_,
            (point.latitude - origin_.latitude) * metresPerDegreeLatitude_};
}

GeoPoint LocalFrame::toGeo(LocalPoint point) const
{
    return {origin_.latitude + point.north / metresPerDegreeLatitude_,
            origin_.longitude + point.east / metresPerDegreeLongitude_};
}
