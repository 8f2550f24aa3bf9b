/*
 * Resolves one destination, connects a datagram socket to it and sends each sentence as its own
 * datagram, with no reply expected. Send failures are ignored, so an absent listener costs only
 * the datagrams sent meanwhile. The socket is left blocking.
 */
#include "tools/replay/UdpSender.h"

#include <cerrno>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

} // namespace

UdpSender::UdpSender(const Endpoint& to)
    : to_(to)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_DGRAM;
    // No AI_PASSIVE, since the host is a destination. The port string is always numeric.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int failure = ::getaddrinfo(to.host.c_str(), std::to_string(to.port).c_str(), &hints, &found);
    if (failure != 0)
        throw std::system_error(EADDRNOTAVAIL, std::generic_category(),
                                "cannot send to '" + to.host + "': " + ::gai_strerror(failure));
    const std::unique_ptr<addrinfo, AddressListFree> list(found);
    // Only the first resolved address is used.
    socket_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    // Connected, so that sending needs no address and a refusal only drops one datagram.
    if (socket_ < 0 || ::connect(socket_, found->ai_addr, found->ai_addrlen) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        if (socket_ >= 0)
            ::close(socket_);
        throw std::system_error(error, std::generic_category(), "cannot send to " + to.HostAndPort(to.port));
    }
}

UdpSender::~UdpSender()
{
    ::close(socket_);
}

std::string UdpSender::Address() const
{
    return "udp://" + to_.HostAndPort(to_.port);
}

void UdpSender::Send(std::string_view datagram)
{
    // The result is discarded on purpose. A refusal reported by the network surfaces as an error
    // on a later send, and that error is ignored too.
    [[maybe_unused]] const ssize_t sent = ::send(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
}
