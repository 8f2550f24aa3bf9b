#include "tools/samplegen/PositionJitter.h"

namespace {
constexpr double kMemory = 0.92; // how much of last second's error remains
constexpr double kHorizontalStep = 0.25;
constexpr double kVerticalStep = 0.4;
constexpr double kSpeedError = 0.06; // m/s
constexpr double kCourseError = 0.5; // degrees
} // namespace

PositionJitter::PositionJitter(std::uint32_t seed)
    : random_(seed)
{
}

LocalPoint PositionJitter::NextOffset()
{
    offset_.east = kMemory * offset_.east + kHorizontalStep * Uniform();
    offset_.north = kMemory * offset_.north + kHorizontalStep * Uniform();
    return offset_;
}

double PositionJitter::NextAltitudeOffset()
{
    altitudeOffset_ = kMemory * altitudeOffset_ + kVerticalStep * Uniform();
    return altitudeOffset_;
}

double PositionJitter::NextSpeedOffset()
{
    return kSpeedError * Uniform();
}

double PositionJitter::NextCourseOffset()
{
    return kCourseError * Uniform();
}

double PositionJitter::Uniform()
{
    // mt19937's output is fixed by the standard, unlike the library's
    // distributions, so the sample comes out the same everywhere.
    return static_cast<double>(random_()) / 2147483647.5 - 1.0;
}
