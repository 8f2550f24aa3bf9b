#pragma once

#include "tools/replay/Pacer.h"

#include <string>
#include <vector>

class StopSignal;
class TcpServer;
class UdpSender;

// Sends log lines over the network the way a network receiver does: each
// line with CR LF, paced by the Pacer, to every TCP client connected at the
// time or as one UDP datagram. It never waits for a reader.
class NetworkReplayer {
public:
    // Replays to `tcp` or `udp` (one of them) until done or `stop` fires.
    NetworkReplayer(StopSignal& stop, const Pacing& pacing, bool loop, TcpServer* tcp, UdpSender* udp);

    // Sends `lines` (once, or forever with loop), over TCP from the moment the
    // first client connects; returns early on a stop signal.
    void Run(const std::vector<std::string>& lines);

private:
    bool SendLine(const std::string& bytes);
    bool WaitUntil(Pacer::Clock::time_point due);

    StopSignal& stop_;
    Pacing pacing_;
    Pacer pacer_;
    bool loop_;
    TcpServer* tcp_;
    UdpSender* udp_;
};
