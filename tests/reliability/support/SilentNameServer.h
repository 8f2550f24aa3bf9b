#pragma once

#include "tools/kit/TempFolder.h"

#include <chrono>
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

    // Whether a query arrives within `guard`; the query stays unanswered.
    bool Asked(std::chrono::milliseconds guard) const;

private:
    TempFolder folder_; // holds the resolver settings naming it, and the hosts rule
    int socket_ = -1;
};
