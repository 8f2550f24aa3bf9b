#pragma once

#include <string>

// The sample drive shipped with mmhook: a car parked on Constitution Avenue
// in Washington, D.C. drives once round the National Mall (east on
// Constitution Ave NW, south on 7th St, west on Independence Ave SW, north on
// 14th St and east again), stopping at two red lights, about six minutes in
// all. The route is laid through a handful of street corners; everything
// else (speeds, satellites, errors) is worked out here.
class SampleDrive {
public:
    // The whole log: comment lines, then RMC, GGA, GSA and three GSV sentences for each second, LF line ends.
    static std::string Text();

    // The comment lines at the top of the log, each starting with '#'.
    static std::string Header();
};
