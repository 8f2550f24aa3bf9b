#pragma once

#include "tools/samplegen/LocalFrame.h"

#include <cstdint>
#include <random>

// The small errors of a receiver's fixes: position and altitude wander
// slowly, speed and course flicker.
// Real fixes scatter by a metre or so, and the error of one second is much
// like that of the last, so it is a damped random walk, not fresh noise.
class PositionJitter {
public:
    // A jitter drawn from `seed`; the same seed gives the same errors.
    explicit PositionJitter(std::uint32_t seed);

    // The position error for the next second, in metres.
    LocalPoint nextOffset();

    // The altitude error for the next second, in metres.
    double nextAltitudeOffset();

    // The error of the next second's speed, in m/s.
    double nextSpeedOffset();

    // The error of the next second's course, in degrees.
    double nextCourseOffset();

private:
    double uniform();

    std::mt19937 random_;
    LocalPoint offset_;
    double altitudeOffset_ = 0.0;
};
