#pragma once

#include "pipeline/Voice.h"

#include <string>

// What the system says about who may open a serial device, turned into advice
// a user can act on. Advice that names a change names it in `voice`: an
// option on the command line, a menu item in the window.
class DeviceAccess {
public:
    // True if this user has read access to the device at `path`.
    [[nodiscard]] static bool CanOpen(const std::string& path);

    // The name of the group that owns the device at `path`; empty if unknown.
    [[nodiscard]] static std::string OwningGroup(const std::string& path);

    // Explains a refused open of `path`: which group owns the device and that
    // the user must belong to it, or for a device only root may open, what to
    // ask for instead. `systemText` is the system's own wording.
    [[nodiscard]] static std::string PermissionAdvice(const std::string& path, const std::string& systemText,
                                                      Voice voice = Voice::CommandLine);

    // The other programs that hold the device at `path` open, as
    // "name (process N)" separated by commas, as far as this user may see
    // them; empty if none is seen.
    [[nodiscard]] static std::string Holders(const std::string& path);

    // Explains that the device at `path` is in use, naming the programs that
    // hold it where the system tells.
    [[nodiscard]] static std::string InUseAdvice(const std::string& path, Voice voice = Voice::CommandLine);

    // If `path` names something that is there but is no device (a regular
    // file, a folder), says so; empty otherwise.
    [[nodiscard]] static std::string NotADevice(const std::string& path, Voice voice = Voice::CommandLine);
};
