#include "tests/reliability/support/SilentNameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Loopback addresses tried for the server: 127.0.0.1 may have a resolver of
// its own on port 53.
constexpr int kFirstHost = 2;
constexpr int kLastHost = 9;
constexpr unsigned short kDnsPort = 53;

int Bound(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(kDnsPort);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    // Only a socket that is bound is returned; one that fails to bind, for instance without the
    // right to use port 53, is closed and -1 comes back.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

SilentNameServer::SilentNameServer()
{
    // The loop stops at the first address that binds. If none binds, socket_ stays -1, no
    // resolv.conf is written, and Listening reports false.
    for (int host = kFirstHost; host <= kLastHost && socket_ < 0; ++host) {
        const std::string address = "127.0.0." + std::to_string(host);
        socket_ = Bound(address);
        if (socket_ >= 0)
            folder_.Write("resolv.conf", "nameserver " + address + "\n");
    }
    // Names go to that server and nowhere else (no local resolver service).
    folder_.Write("nsswitch.conf", "hosts: files dns\n");
}

SilentNameServer::~SilentNameServer()
{
    if (socket_ >= 0)
        ::close(socket_);
}

std::vector<std::string> SilentNameServer::Wrapper() const
{
    // sh receives the two file paths as $0 and $1; after both mounts, shift drops $1, so "$@" is
    // the command placed after this list.
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "sh",
            "-c",
            "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/nsswitch.conf && shift && exec \"$@\"",
            folder_.PathOf("resolv.conf"),
            folder_.PathOf("nsswitch.conf")};
}

bool SilentNameServer::Asked(std::chrono::milliseconds guard) const
{
    pollfd query {socket_, POLLIN, 0};
    // True only when poll reports the socket readable; a timeout or an error gives false. The
    // datagram is never read, so it stays queued and a later call returns true at once.
    return ::poll(&query, 1, static_cast<int>(guard.count())) == 1;
}
