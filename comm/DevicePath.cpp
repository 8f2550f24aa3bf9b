#include "comm/DevicePath.h"

#include "comm/ComPortName.h"

namespace {

// The serial layer opens a name without a leading "/", "./" or "../" in /dev,
// while every other user of the path (the permission check, the watch for a
// device coming back) would look in the working folder; only paths that mean
// the same to all of them are taken.
bool IsExplicitPath(std::string_view path)
{
    return path.starts_with('/') || path.starts_with("./") || path.starts_with("../");
}

// A name as the devices in /dev have them ("ttyUSB0", "pts/5"), which only
// lacks its folder; not words such as "serial port 1".
bool LooksLikeDeviceName(std::string_view text)
{
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/")
        == std::string_view::npos;
}

} // namespace

std::string DevicePath::Kind()
{
    return "a device path";
}

std::string DevicePath::Problem(std::string_view text)
{
    if (IsExplicitPath(text))
        return {};
    // A user who knows the receiver from Windows writes its name there; /dev
    // holds no such device, so the answer is the names it has here.
    if (ComPortName::Matches(text))
        return "COM ports are Windows' names; here the receiver is /dev/ttyUSB0 or /dev/ttyACM0 (--list-ports lists "
               "them)";
    const std::string name(text);
    if (LooksLikeDeviceName(text))
        return "'" + name + "' is not a device path: write /dev/" + name + " (or ./" + name
            + " for one in the current folder)";
    return "'" + name
        + "' is neither a device path nor an address: give one such as "
          "/dev/ttyUSB0, tcp://HOST:PORT, udp://[HOST]:PORT or gpsd://HOST[:PORT]";
}

std::string DevicePath::Default()
{
    return "/dev/ttyUSB0";
}

bool DevicePath::AppearsInFolder()
{
    return true;
}
