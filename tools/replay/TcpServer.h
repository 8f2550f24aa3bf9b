#pragma once

#include "tools/replay/Endpoint.h"

#include <poll.h>
#include <string>
#include <string_view>
#include <vector>

// A receiver that talks over TCP, as network GPS sources do: it listens, and
// every client that connects gets the stream from then on. A client that goes
// away, or falls too far behind, is let go; the others go on.
class TcpServer {
public:
    // Listens at `where` (port 0: any free port); throws std::system_error.
    explicit TcpServer(const Endpoint& where);
    // Closes every connection, after what was sent to it, and stops listening.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Where a client connects, as mmhook takes it: tcp://HOST:PORT.
    std::string Address() const;

    // Sends `bytes` to every client connected now.
    void Broadcast(std::string_view bytes);

    // Adds what the server waits on to `fds`: new clients, and clients that
    // talk or hang up.
    void AddWaits(std::vector<pollfd>& fds) const;

    // Handles what `fds`, from AddWaits() on, says is ready.
    void Serve(const std::vector<pollfd>& fds);

    // How many clients are connected.
    std::size_t Clients() const { return clients_.size(); }

    // How much a client may lag behind before it is let go.
    static constexpr std::size_t kMaxBacklog = 64 * 1024;

private:
    struct Client {
        int fd;
        std::string backlog; // sent to it, not yet taken by the network
    };

    void Accept();
    static bool Flush(Client& client);
    static bool Drain(int fd);

    Endpoint where_;
    unsigned port_ = 0;
    int listener_ = -1;
    std::vector<Client> clients_;
};
