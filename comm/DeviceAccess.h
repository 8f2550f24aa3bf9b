#pragma once

#include <string>

// What the system says about who may open a serial device, turned into advice
// a user can act on.
class DeviceAccess {
public:
    // True if this user has read access to the device at `path`.
    [[nodiscard]] static bool CanOpen(const std::string& path);

    // The name of the group that owns the device at `path`; empty if unknown.
    [[nodiscard]] static std::string OwningGroup(const std::string& path);

    // Explains a refused open of `path`: which group owns the device and that
    // the user must belong to it. `systemText` is the system's own wording.
    [[nodiscard]] static std::string PermissionAdvice(const std::string& path, const std::string& systemText);
};
