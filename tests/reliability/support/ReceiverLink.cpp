/*
 * Keeps a device-style symbolic link in a temporary folder of its own: the constructor fixes the
 * link's path and points it at a device, and later calls repoint it, remove it or open up the
 * folder.
 */
#include "tests/reliability/support/ReceiverLink.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

ReceiverLink::ReceiverLink(const std::string& device)
    : path_(links_.PathOf("usb-u-blox_AG_GNSS_receiver-if00-port0"))
{
    PointAt(device);
}

void ReceiverLink::PointAt(const std::string& device)
{
    // The link is made under a side name and then renamed over the old one, so the target changes
    // in one step and the name is never missing in between.
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(device.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot link " + path_);
}

void ReceiverLink::Remove()
{
    ::unlink(path_.c_str());
}

void ReceiverLink::OpenToAll()
{
    ::chmod(links_.Path().c_str(), 0755);
}
