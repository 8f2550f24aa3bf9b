// nmea-sample-gen: writes mmhook's sample drive, the NMEA 0183 log that
// nmea-replay plays when given none, to the file named on the command line
// or to standard output.
#include "tools/samplegen/SampleDrive.h"

#include "Version.h"

#include <fstream>
#include <getopt.h>
#include <iostream>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;
constexpr int kExitBadUsage = 2;

constexpr char kUsage[] = "Usage: nmea-sample-gen [OUTPUT]\n";

constexpr char kHelp[] = R"(
Writes the sample drive that nmea-replay plays when no log is named (installed
as share/mmhook/sample-drive.nmea): about six minutes round the National Mall
in Washington, D.C., one fix a second in RMC, GGA, GSA and three GSV
sentences, worked out from a modelled route, satellite sky, DOP and position
noise. The same bytes come out on every machine, so the shipped log can be
checked and made again (cmake --build BUILD --target regenerate-sample).
Without OUTPUT the log goes to standard output.

  --help       show this help and exit.
  --version    show the version and exit.
Exit status: 0 written, 1 OUTPUT could not be written, 2 bad usage.
)";

int BadUsage(const std::string& message)
{
    std::cerr << "nmea-sample-gen: " << message << '\n'
              << kUsage << "Try 'nmea-sample-gen --help' for more information.\n";
    return kExitBadUsage;
}

int Write(const char* path)
{
    const std::string log = SampleDrive::Text();
    if (!path) {
        std::cout << log;
        return std::cout.flush().good() ? kExitOk : kExitWriteFailed;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << log;
    out.close();
    if (!out) {
        std::cerr << "nmea-sample-gen: cannot write '" << path << "'\n";
        return kExitWriteFailed;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    static const option kOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the messages below say what was wrong, in this program's words
    for (int choice; (choice = ::getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (choice) {
        case 'h':
            std::cout << kUsage << kHelp;
            return kExitOk;
        case 'v':
            std::cout << "nmea-sample-gen (mmhook) " << kMmhookVersion << '\n';
            return kExitOk;
        default:
            return BadUsage("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    if (argc - optind > 1)
        return BadUsage("only one OUTPUT may be given");
    return Write(optind < argc ? argv[optind] : nullptr);
}
