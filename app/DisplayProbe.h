#pragma once

#include <string>

// Whether a graphical display answers, asked before Qt is: its platform
// plugin aborts the program when the display it is given does not answer.
class DisplayProbe {
public:
    // True if the platform is chosen by QT_QPA_PLATFORM, or if the X display
    // in DISPLAY or the Wayland compositor in WAYLAND_DISPLAY accepts a
    // connection. When only Wayland answers, Qt is pointed at it.
    [[nodiscard]] static bool Found();

    // True if the X server named by `display` ("[HOST]:N[.S]") accepts a
    // connection. A form it cannot check counts as answering.
    [[nodiscard]] static bool XAnswers(const std::string& display);

    // True if the Wayland compositor named by `display` (a socket name under
    // `runtimeFolder`, or an absolute path) accepts a connection.
    [[nodiscard]] static bool WaylandAnswers(const std::string& display, const std::string& runtimeFolder);
};
