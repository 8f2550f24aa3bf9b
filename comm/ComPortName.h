#pragma once

#include <string_view>

// The names Windows gives its serial ports: COM1 to COM256, in any letter
// case, also in the device form \\.\COM10. Known on every system, so that one
// given where such names mean nothing can be answered with the names used
// there.
class ComPortName {
public:
    // True if `text` is a COM port's name.
    [[nodiscard]] static bool Matches(std::string_view text);
};
