/*
 * Replays framed log lines over TCP, UDP or both, pacing each send by a Pacer. Every wait goes
 * through WaitUntil, which polls the stop signal's descriptor together with the TCP server's
 * descriptors, so clients are served and a stop is noticed while waiting.
 */
#include "tools/replay/NetworkReplayer.h"

#include "tools/replay/Replayer.h"
#include "tools/replay/StopSignal.h"
#include "tools/replay/TcpServer.h"
#include "tools/replay/UdpSender.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <system_error>

NetworkReplayer::NetworkReplayer(StopSignal& stop, const Pacing& pacing, bool loop, TcpServer* tcp, UdpSender* udp)
    : stop_(stop)
    , pacing_(pacing)
    , pacer_(pacing, Pacer::Clock::now())
    , loop_(loop)
    , tcp_(tcp)
    , udp_(udp)
{
}

void NetworkReplayer::Run(const std::vector<std::string>& lines)
{
    std::vector<std::string> framed;
    framed.reserve(lines.size());
    // Framed once up front, so each pass of a loop reuses the same bytes.
    for (const std::string& line : lines)
        framed.push_back(Replayer::Frame(line));
    // A log sent to nobody would be lost: the stream starts with the first client.
    while (tcp_ && tcp_->Clients() == 0) {
        // Waits in rounds of up to a second, serving connections meanwhile, then checks the client
        // count again.
        if (!WaitUntil(Pacer::Clock::now() + std::chrono::seconds(1)))
            return;
    }
    // The pacing clock restarts here, so time spent waiting for the first client is not counted as
    // due sends.
    pacer_ = Pacer(pacing_, Pacer::Clock::now());
    // Runs the log once when loop_ is false; otherwise it repeats until a send reports a stop.
    do {
        for (const std::string& bytes : framed) {
            if (!SendLine(bytes))
                return;
        }
    } while (loop_);
}

bool NetworkReplayer::SendLine(const std::string& bytes)
{
    if (!WaitUntil(pacer_.NextSendTime()))
        return false;
    if (tcp_)
        tcp_->Broadcast(bytes);
    if (udp_)
        udp_->Send(bytes);
    pacer_.RecordSent(bytes.size(), true, Pacer::Clock::now());
    return true;
}

// Sleeps until `due`, serving TCP clients meanwhile; false on a stop signal.
bool NetworkReplayer::WaitUntil(Pacer::Clock::time_point due)
{
    for (;;) {
        if (stop_.Received())
            return false;
        const auto now = Pacer::Clock::now();
        if (now >= due)
            return true;
        std::vector<pollfd> fds {{stop_.Fd(), POLLIN, 0}};
        if (tcp_)
            tcp_->AddWaits(fds);
        // The cast truncates, so one millisecond is added to avoid waking just before `due`: 2.5
        // ms left gives a 3 ms timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        // Capped at a second so the stop signal and due time are checked again at least that
        // often.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
        // An interrupted poll just loops back to the stop check.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
        if (ready > 0 && tcp_)
            tcp_->Serve(fds);
    }
}
