#pragma once

#include "tools/samplegen/DopCalculator.h"
#include "tools/samplegen/LocalFrame.h"
#include "tools/samplegen/SatelliteSky.h"

#include <chrono>
#include <string>
#include <vector>

// Everything a receiver reports about one fix.
struct Fix {
    std::chrono::sys_seconds time; // UTC
    GeoPoint position;
    double speed = 0.0; // m/s over the ground
    double course = 0.0; // degrees clockwise from true north
    double altitude = 0.0; // metres above mean sea level
    double geoidSeparation = 0.0; // metres the geoid lies above the ellipsoid
    double magneticVariation = 0.0; // degrees; east positive
    std::vector<SatelliteView> sky;
    Dop dop;
};

// Writes a fix as the sentences a GPS receiver sends each second:
// RMC, GGA, GSA and a group of GSV sentences, each with its checksum.
class FixFormatter {
public:
    // All sentences for `fix`, in the order they are sent.
    static std::vector<std::string> sentences(const Fix& fix);

    // Recommended minimum data: time, status, position, speed, course, date, variation.
    static std::string rmc(const Fix& fix);

    // Fix data: time, position, quality, satellites used, HDOP, altitude, geoid separation.
    static std::string gga(const Fix& fix);

    // Active satellites: mode, the satellites used, PDOP, HDOP, VDOP.
    static std::string gsa(const Fix& fix);

    // Satellites in view, four to a sentence.
    static std::vector<std::string> gsv(const Fix& fix);
};
