#pragma once

#include <string>
#include <string_view>

// How a serial device is written on the command line; each system has its
// own rule (DevicePath.cpp, windows/DevicePathWindows.cpp).
class DevicePath {
public:
    // Empty if `text` names a serial device the way this system's are named;
    // else a text that says how to write it.
    [[nodiscard]] static std::string Problem(std::string_view text);

    // True where a device comes and goes as a file in a folder that can be
    // watched (/dev); where not (Windows' COM ports), a lost one is tried
    // again on a timer.
    [[nodiscard]] static bool AppearsInFolder();

    // What a serial device is called in a sentence that asks for one: "a
    // device path", or on Windows "a COM port".
    [[nodiscard]] static std::string Kind();

    // The port opened when none is given: the first USB serial adapter, or COM1.
    [[nodiscard]] static std::string Default();
};
