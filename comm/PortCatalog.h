#pragma once

#include "pipeline/Voice.h"

#include <string>
#include <string_view>
#include <vector>

// The serial ports on this machine, named the way a user should give them to
// --port: the /dev/serial/by-id link where udev made one, since it keeps
// naming the same receiver whichever order devices were plugged in.
class PortCatalog {
public:
    // One serial port.
    struct Entry {
        std::string path; // what to give --port: the /dev/serial/by-id link if one exists, else the device
        std::string device; // kernel device, e.g. /dev/ttyUSB0
        std::string details; // description, manufacturer, USB vid:pid, serial number, as known

        // One line for --list-ports and the error box.
        [[nodiscard]] std::string Line() const;
    };

    // The folder where udev keeps one stable link per serial device.
    static constexpr std::string_view kByIdFolder = "/dev/serial/by-id";

    // What the listing says when the machine has no serial port, naming
    // where another source is chosen in `voice`.
    [[nodiscard]] static std::string NoPorts(Voice voice = Voice::CommandLine);

    // Every serial port the system knows, sorted by path.
    [[nodiscard]] static std::vector<Entry> Available();

    // One line per port, each ending in a newline; the NoPorts() line if there
    // is none. What --list-ports prints and the error box shows.
    [[nodiscard]] static std::string Listing(const std::vector<Entry>& ports);

    // The link in `byIdFolder` that points at `device`, or `device` itself
    // when there is none (no such folder, a port that is not USB).
    [[nodiscard]] static std::string StablePath(const std::string& device, const std::string& byIdFolder);
};
