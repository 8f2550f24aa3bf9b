#include "tools/samplegen/PositionJitter.h"

namespace {
constexpr double memory = 0.92; // how much of last second's error remains
constexpr double horizontalStep = 0.25;
constexpr double verticalStep = 0.4;
constexpr double speedError = 0.06; // m/s
constexpr double courseError = 0.5; // degrees
} // namespace

PositionJitter::PositionJitter(std::uint32_t seed)
    : random_(seed)
{
}

LocalPoint PositionJitter::nextOffset()
{
    offset_.east = memory * offset_.east + horizontalStep * uniform();
    offset_.north = memory * offset_.north + horizontalStep * uniform();
    return offset_;
}

double PositionJitter::nextAltitudeOffset()
{
    altitudeOffset_ = memory * altitudeOffset_ + verticalStep * uniform();
    return altitudeOffset_;
}

double PositionJitter::nextSpeedOffset()
{
    return speedError * uniform();
}

double PositionJitter::nextCourseOffset()
{
    return courseError * uniform();
}

double PositionJitter::uniform()
{
    // mt19937's output is fixed by the standard, unlike the library's
    // distributions, so the sample comes out the same everywhere.
    return static_cast<double>(random_()) / 2147483647.5 - 1.0;
}
