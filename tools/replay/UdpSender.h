#pragma once

#include "tools/replay/Endpoint.h"

#include <string>
#include <string_view>

// A receiver that sends each sentence as a UDP datagram, as many boat and
// network GPS sources do. Nobody has to listen: datagrams nobody takes are lost.
class UdpSender {
public:
    // Sends to `to`; throws std::system_error if that address cannot be used.
    explicit UdpSender(const Endpoint& to);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // Where the datagrams go, as mmhook takes it: udp://HOST:PORT.
    std::string Address() const;

    // Sends `datagram`. A datagram refused on the way (nobody listening yet) is lost, as it would be.
    void Send(std::string_view datagram);

private:
    Endpoint to_;
    int socket_ = -1;
};
