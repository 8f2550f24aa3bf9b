#pragma once

#include "tools/kit/TempFolder.h"

#include <string>
#include <vector>

// A name server that never answers, as on a network that swallows DNS: a
// host name looked up through it hangs until the resolver gives up. Programs
// started through Wrapper() ask it alone, in a mount namespace of their own
// (which takes root); the machine's own resolver settings stay as they are.
class SilentNameServer {
public:
    // Listens on a free loopback address's DNS port, where root may.
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Whether it listens, so that Wrapper() can be used.
    bool Listening() const { return socket_ >= 0; }

    // Put before a command to run it with this server as its only name server.
    std::vector<std::string> Wrapper() const;

private:
    TempFolder folder_; // holds the resolver settings naming it
    int socket_ = -1;
};
