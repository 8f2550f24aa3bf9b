#include "app/StartupOptions.h"

#include <charconv>
#include <sys/stat.h>

namespace {

// Standard and common non-standard serial speeds fit this range.
constexpr std::int32_t kMinBaud = 50;
constexpr std::int32_t kMaxBaud = 4'000'000;

bool TakesValue(const std::string& name)
{
    return name == "--port" || name == "--baud" || name == "--dir";
}

bool IsFolder(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

StartupOptions StartupOptions::Parse(const std::vector<std::string>& arguments)
{
    StartupOptions options;
    for (std::size_t i = 0; i < arguments.size() && options.action == Action::Run; ++i) {
        std::string name = arguments[i];
        std::string value;
        const std::size_t equals = name.find('=');
        const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "--help" || name == "-h") {
            options.action = Action::ShowHelp;
        } else if (name == "--version") {
            options.action = Action::ShowVersion;
        } else if (name == "--go" && !inlineValue) {
            options.go = true;
        } else if (name == "--any-talker" && !inlineValue) {
            options.anyTalker = true;
        } else if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size()) {
                    options.Fail("option " + name + " needs a value");
                    break;
                }
                value = arguments[++i];
            }
            options.Take(name, value);
        } else {
            options.Fail("unknown option '" + arguments[i] + "'");
        }
    }
    return options;
}

bool StartupOptions::Take(const std::string& name, const std::string& value)
{
    if (value.empty()) {
        Fail("option " + name + " needs a value");
        return false;
    }
    if (name == "--baud")
        return TakeBaud(value);
    if (name == "--dir") {
        if (!IsFolder(value)) {
            Fail("'" + value + "' is not a folder (--dir)");
            return false;
        }
        folder = value;
        return true;
    }
    port = value;
    return true;
}

bool StartupOptions::TakeBaud(const std::string& value)
{
    std::int32_t parsed = 0;
    const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (status != std::errc() || end != value.data() + value.size() || parsed < kMinBaud || parsed > kMaxBaud) {
        Fail("'" + value + "' is not a baud rate (a whole number from 50 to 4000000)");
        return false;
    }
    baud = parsed;
    return true;
}

void StartupOptions::Fail(std::string message)
{
    action = Action::Fail;
    error = std::move(message);
}

std::string StartupOptions::Usage()
{
    return "Usage: mmhook [--port PATH] [--baud N] [--dir DIR] [--go] [--any-talker]\n"
           "\n"
           "Reads NMEA 0183 sentences from a GPS receiver on a serial port and hands\n"
           "every $GPRMC sentence to a moving-map program: the sentence is written to\n"
           "mmfile.dat, then \"x\" to mmfile.flg. \"Go\" opens the port; \"Stop\" or\n"
           "closing the window closes it and deletes every mmfile.* file.\n"
           "\n"
           "Options:\n"
           "  --port PATH  serial device of the receiver (default /dev/ttyUSB0)\n"
           "  --baud N     line speed in baud, 8 data bits, no parity, 1 stop bit\n"
           "               (default 4800, the NMEA 0183 speed)\n"
           "  --dir DIR    folder where mmfile.dat and mmfile.flg are written\n"
           "               (default: the current folder)\n"
           "  --go         open the port at start, as if \"Go\" were pressed\n"
           "  --any-talker also hand off RMC sentences from other talkers ($GNRMC,\n"
           "               $GLRMC, $GARMC, $GBRMC...), rewritten to $GPRMC with the\n"
           "               checksum recomputed, for multi-constellation receivers\n"
           "  --help       show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "SIGINT, SIGTERM and SIGHUP close the program as closing its window does.\n";
}
