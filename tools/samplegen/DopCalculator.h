#pragma once

#include "tools/samplegen/SatelliteSky.h"

#include <vector>

// Dilution of precision: how much the satellites' geometry magnifies
// ranging errors into position errors.
struct Dop {
    double position = 0.0; // PDOP
    double horizontal = 0.0; // HDOP
    double vertical = 0.0; // VDOP
};

// Works out the DOP of a fix from the directions of the satellites used.
class DopCalculator {
public:
    // The DOP of the satellites marked usedInFix; needs at least four in usable geometry.
    static Dop compute(const std::vector<SatelliteView>& sky);
};
