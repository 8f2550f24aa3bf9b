#pragma once

#include <QtGlobal>

// Keep-alive probes on a connected TCP socket: the first after 20 s without
// traffic, then every 10 s, so a peer that vanished without a word (out of
// range, cable pulled) is found within a minute, not hours. Each system sets
// them its own way (KeepAlive.cpp, windows/KeepAliveWindows.cpp).
class KeepAlive {
public:
    static constexpr int kIdleSeconds = 20;
    static constexpr int kIntervalSeconds = 10;
    // Unanswered probes that end the connection, where the system lets it be set.
    static constexpr int kProbes = 3;

    // Sets the probes on the socket `descriptor`, whose keep-alive is on;
    // a system that refuses keeps its own.
    static void Tune(qintptr descriptor);
};
