/*
 * Implements a source that can be unplugged and plugged back in: the constructor fixes a UDP port
 * once, then plugs in, and Replug picks the terminal, TCP or UDP setup by kind. Unplug and Replug
 * both advance the stream number, as NoteClients does whenever the TCP client count changes, so a
 * line cut by either event is known to be lost. Send goes to whichever of terminal, TCP server or
 * UDP sender is live and reports the bytes that actually left.
 */
#include "tests/reliability/support/FaultSource.h"

#include "tools/replay/Endpoint.h"

#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// The largest datagram that fits UDP over IPv4, and the most a network send
// queues at once: more than any line the program keeps (64 KiB and a bit).
constexpr std::size_t kMostDatagram = 65507;
constexpr std::size_t kMostStream = 256 * 1024;

// A UDP port free on 127.0.0.1 now, for the program to listen on.
unsigned FreeUdpPort()
{
    // The address is left at port zero, so bind lets the kernel choose a free port and getsockname
    // reads it back; the port is only known to be free until the probe closes.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is saved first because close could overwrite it.
        const int error = errno;
        if (probe >= 0)
            ::close(probe);
        throw std::system_error(error, std::generic_category(), "cannot find a free UDP port");
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

Endpoint Loopback(unsigned port)
{
    Endpoint endpoint;
    endpoint.port = port;
    return endpoint;
}

} // namespace

FaultSource::FaultSource(Kind kind, std::optional<uid_t> user)
    : kind_(kind)
    , user_(user)
{
    // Chosen once, so every Replug sends datagrams to the same port the program already listens
    // on.
    if (kind_ == Kind::kUdp)
        networkPort_ = FreeUdpPort();
    Replug();
}

const char* FaultSource::Name(Kind kind)
{
    switch (kind) {
    case Kind::kTerminal:
        return "pty";
    case Kind::kTcp:
        return "tcp";
    default:
        return "udp";
    }
}

void FaultSource::Unplug()
{
    terminal_.reset();
    if (link_)
        link_->Remove();
    server_.reset();
    sender_.reset();
    clients_ = 0;
    plugged_ = false;
    // Bumped here and again in Replug, so a line begun before the unplug never counts as whole.
    ++stream_;
}

void FaultSource::Replug()
{
    if (kind_ == Kind::kTerminal)
        PlugTerminal();
    else if (kind_ == Kind::kTcp)
        PlugTcp();
    else
        PlugUdp();
    plugged_ = true;
    ++stream_;
}

void FaultSource::PlugTerminal()
{
    terminal_ = std::make_unique<PseudoTerminal>();
    // A group of (gid_t)-1 leaves the device's group unchanged.
    if (user_ && ::chown(terminal_->Path().c_str(), *user_, static_cast<gid_t>(-1)) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot give the device away");
    // On a replug the existing link is repointed, so port_ keeps the name the program was given.
    if (link_) {
        link_->PointAt(terminal_->Path());
        return;
    }
    link_ = std::make_unique<ReceiverLink>(terminal_->Path());
    link_->OpenToAll();
    port_ = link_->Path();
}

// The server comes back at the port it had, where the program reconnects.
void FaultSource::PlugTcp()
{
    server_ = std::make_unique<TcpServer>(Loopback(networkPort_));
    const std::string address = server_->Address();
    networkPort_ = static_cast<unsigned>(std::stoul(address.substr(address.rfind(':') + 1)));
    port_ = address;
}

void FaultSource::PlugUdp()
{
    sender_ = std::make_unique<UdpSender>(Loopback(networkPort_));
    port_ = sender_->Address();
}

std::size_t FaultSource::Send(std::string_view bytes, std::chrono::milliseconds guard)
{
    if (terminal_)
        return SendToTerminal(bytes, guard);
    // With no TCP client, sender_ is null for this kind, so 0 is returned.
    if (server_ && server_->Clients() > 0) {
        server_->Broadcast(bytes);
        NoteClients();
        return bytes.size();
    }
    if (sender_) {
        sender_->Send(bytes);
        return bytes.size();
    }
    return 0;
}

std::size_t FaultSource::SendToTerminal(std::string_view bytes, std::chrono::milliseconds guard)
{
    const auto until = std::chrono::steady_clock::now() + guard;
    std::size_t sent = 0;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < until)
        sent += terminal_->TryWrite(bytes.substr(sent));
    return sent;
}

std::size_t FaultSource::MostAtOnce() const
{
    return kind_ == Kind::kUdp ? kMostDatagram : kMostStream;
}

void FaultSource::AddWaits(std::vector<pollfd>& fds) const
{
    if (server_)
        server_->AddWaits(fds);
}

void FaultSource::Serve(const std::vector<pollfd>& fds)
{
    if (!server_)
        return;
    server_->Serve(fds);
    NoteClients();
}

void FaultSource::NoteClients()
{
    // Any change in the count, up or down, starts a new stream.
    if (server_->Clients() != clients_)
        ++stream_;
    clients_ = server_->Clients();
}

void FaultSource::ReadyForNewReader()
{
    if (!terminal_)
        return;
    terminal_->DiscardUnreadData();
    ::ioctl(terminal_->PortFd(), TIOCNXCL);
}
