/*
 * Describes device paths on Windows: a COM port name passes Problem, anything else gets a message
 * listing accepted forms, and COM1 is the default.
 */
#include "comm/DevicePath.h"

#include "comm/ComPortName.h"

std::string DevicePath::Problem(std::string_view text)
{
    // An empty answer means the text needs no correction.
    if (ComPortName::Matches(text))
        return {};
    return "'" + std::string(text)
        + "' is neither a COM port nor an address: give one such as COM3, tcp://HOST:PORT, udp://[HOST]:PORT or "
          "gpsd://HOST[:PORT]";
}

std::string DevicePath::Kind()
{
    return "a COM port";
}

std::string DevicePath::Default()
{
    return "COM1";
}

bool DevicePath::AppearsInFolder()
{
    return false;
}
