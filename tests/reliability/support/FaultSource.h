#pragma once

#include "tests/reliability/support/ReceiverLink.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/replay/TcpServer.h"
#include "tools/replay/UdpSender.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The receiver a fault run controls, of one of three kinds: a serial one (a
// pseudo-terminal behind a link named as /dev/serial/by-id/ names are), a TCP
// server on 127.0.0.1, or a sender of UDP datagrams to 127.0.0.1. It can be
// unplugged and plugged back in at the same name or address, and it says
// what really went out, so that the run knows what the program can have read.
class FaultSource {
public:
    enum class Kind { kTerminal, kTcp, kUdp };

    // A plugged-in source of `kind`; a device it makes belongs to `user`
    // when one is given. Throws std::system_error if it cannot be set up.
    FaultSource(Kind kind, std::optional<uid_t> user);

    // "pty", "tcp" or "udp".
    static const char* Name(Kind kind);

    Kind Which() const { return kind_; }

    // What --port gets.
    const std::string& Port() const { return port_; }

    bool Plugged() const { return plugged_; }

    // Pulls the plug: the device goes with its link, the TCP server closes
    // every connection and stops listening, the UDP sender falls silent.
    void Unplug();

    // Plugs it back in at the same name or address.
    void Replug();

    // Sends `bytes`, waiting at most `guard` for room, and returns how many
    // went out: none while unplugged or, over TCP, while no client is
    // connected. Over UDP, `bytes` are one datagram.
    std::size_t Send(std::string_view bytes, std::chrono::milliseconds guard);

    // The most one Send may carry (a datagram's limit over UDP).
    std::size_t MostAtOnce() const;

    // What to wait on for the source's own work, and that work once ready:
    // TCP clients coming and going.
    void AddWaits(std::vector<pollfd>& fds) const;
    void Serve(const std::vector<pollfd>& fds);

    // A number that changes whenever the byte stream starts afresh: a new
    // device, a connection made or lost. A line cut off by the change is gone.
    unsigned Stream() const { return stream_; }

    // Makes the device as a new reader finds a receiver: nothing waiting
    // from before, and not kept for itself by a reader that died (the
    // system ends that only when the device's last user closes it, and the
    // pseudo-terminal keeps one of its own).
    void ReadyForNewReader();

private:
    void PlugTerminal();
    void PlugTcp();
    void PlugUdp();
    std::size_t SendToTerminal(std::string_view bytes, std::chrono::milliseconds guard);
    void NoteClients();

    Kind kind_;
    std::optional<uid_t> user_;
    bool plugged_ = false;
    unsigned stream_ = 0;
    std::string port_;
    unsigned networkPort_ = 0;
    std::size_t clients_ = 0;
    std::unique_ptr<PseudoTerminal> terminal_;
    std::unique_ptr<ReceiverLink> link_;
    std::unique_ptr<TcpServer> server_;
    std::unique_ptr<UdpSender> sender_;
};
