/*
 * A non-blocking listener that fans one byte stream out to any number of clients, driven by a
 * caller's poll loop. AddWaits lists the listener and each client, asking for POLLOUT only while
 * that client has a backlog. Serve then discards what clients send, flushes backlogs and accepts
 * newcomers. Broadcast appends to every backlog and pushes what each socket takes at once, so a
 * slow client builds a backlog instead of holding up the others. A client is dropped when it hangs
 * up or errors, or when its backlog exceeds kMaxBacklog.
 */
#include "tools/replay/TcpServer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

} // namespace

TcpServer::TcpServer(const Endpoint& where)
    : where_(where)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV: the port is passed as a decimal string, so no service-name lookup happens.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int failure = ::getaddrinfo(where.host.c_str(), std::to_string(where.port).c_str(), &hints, &found);
    if (failure != 0)
        throw std::system_error(EADDRNOTAVAIL, std::generic_category(),
                                "cannot listen at '" + where.host + "': " + ::gai_strerror(failure));
    const std::unique_ptr<addrinfo, AddressListFree> list(found);
    const std::string name = "cannot listen at " + where.HostAndPort(where.port);
    // Only the first address getaddrinfo returns is tried.
    listener_ = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        ThrowErrno(name);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listener_, 16) != 0) {
        const int error = errno;
        ::close(listener_);
        throw std::system_error(error, std::generic_category(), name);
    }
    // Reads the bound port back, so a requested port 0 is reported in Address() as the port the
    // kernel chose.
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

TcpServer::~TcpServer()
{
    for (const Client& client : clients_)
        ::close(client.fd);
    ::close(listener_);
}

std::string TcpServer::Address() const
{
    return "tcp://" + where_.HostAndPort(port_);
}

void TcpServer::Broadcast(std::string_view bytes)
{
    // Bytes are appended before flushing, so they keep their order behind anything still waiting.
    // A client is removed if sending failed outright or if more than 65536 bytes are still queued
    // afterwards.
    std::erase_if(clients_, [bytes](Client& client) {
        client.backlog.append(bytes);
        if (Flush(client) && client.backlog.size() <= kMaxBacklog)
            return false;
        ::close(client.fd);
        return true;
    });
}

void TcpServer::AddWaits(std::vector<pollfd>& fds) const
{
    fds.push_back({listener_, POLLIN, 0});
    for (const Client& client : clients_)
        fds.push_back({client.fd, static_cast<short>(POLLIN | (client.backlog.empty() ? 0 : POLLOUT)), 0});
}

void TcpServer::Serve(const std::vector<pollfd>& fds)
{
    for (const pollfd& ready : fds) {
        // Clients are found by descriptor on each entry because erasing from clients_ shifts the
        // others. The listener is left for after the loop.
        if (ready.revents == 0 || ready.fd == listener_)
            continue;
        const auto client
            = std::find_if(clients_.begin(), clients_.end(), [&](const Client& each) { return each.fd == ready.fd; });
        if (client == clients_.end())
            continue;
        // A client that hung up is caught by Drain, whose recv returns 0. A client whose backlog
        // fails to flush is let go the same way.
        const bool stays = !(ready.revents & (POLLERR | POLLNVAL)) && Drain(client->fd) && Flush(*client);
        if (!stays) {
            ::close(client->fd);
            clients_.erase(client);
        }
    }
    const auto listening
        = std::find_if(fds.begin(), fds.end(), [&](const pollfd& each) { return each.fd == listener_; });
    if (listening != fds.end() && (listening->revents & POLLIN))
        Accept();
}

void TcpServer::Accept()
{
    // Loops until accept4 fails, since one POLLIN on the listener may stand for several waiting
    // connections.
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // none left, or a client that gave up before it was taken
        clients_.push_back(Client {fd, {}});
    }
}

// Sends what the network takes of the client's backlog; false if the client has gone.
bool TcpServer::Flush(Client& client)
{
    while (!client.backlog.empty()) {
        const ssize_t sent = ::send(client.fd, client.backlog.data(), client.backlog.size(), MSG_NOSIGNAL);
        // EAGAIN means the socket buffer is full. The unsent rest stays in the backlog until
        // POLLOUT. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client.backlog.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads and drops what a client sends; false once it has hung up.
bool TcpServer::Drain(int fd)
{
    std::array<char, 4096> sink {};
    for (;;) {
        // Client data is read and thrown away until EAGAIN, so the socket's receive side never
        // fills.
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
        if (got > 0)
            continue;
        if (got == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}
