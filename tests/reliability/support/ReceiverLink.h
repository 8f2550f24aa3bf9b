#pragma once

#include "tools/kit/TempFolder.h"

#include <string>

// A stable name for a receiver, as udev makes under /dev/serial/by-id/: a
// symbolic link in a folder of its own that points at the device while it is
// plugged in, and is gone while it is not.
class ReceiverLink {
public:
    // A link to `device`; throws std::runtime_error if it cannot be made.
    explicit ReceiverLink(const std::string& device);

    // The link's path, to give to --port.
    const std::string& Path() const { return path_; }

    // Points the name at `device` in one step, as udev does on a new plug-in.
    void PointAt(const std::string& device);

    // Removes the name, as udev does when the device is unplugged.
    void Remove();

    // Lets every user reach the link, for a program run as another user.
    void OpenToAll();

private:
    TempFolder links_;
    std::string path_;
};
