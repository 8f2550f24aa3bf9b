// What stops a measurement: a contender that failed, or the bench itself.
#pragma once

#include <stdexcept>

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
