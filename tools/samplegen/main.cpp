// nmea-sample-gen: writes mmhook's sample drive, an NMEA 0183 log, to the
// file named on the command line, or to standard output.
#include "tools/samplegen/SampleDrive.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "Usage: nmea-sample-gen [OUTPUT]\n";
        return 2;
    }
    const std::string log = SampleDrive::text();
    if (argc == 1) {
        std::cout << log;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << log;
    out.close();
    if (!out) {
        std::cerr << "nmea-sample-gen: cannot write '" << argv[1] << "'\n";
        return 1;
    }
    return 0;
}
