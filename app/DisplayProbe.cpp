#include "app/DisplayProbe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kXTcpBasePort = 6000;

// A remote X server that never answers must not hold up the start for long.
constexpr int kTcpConnectTimeoutMs = 5000;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Connects to the local socket at `path`; a leading '@' names an abstract one.
bool LocalSocketAnswers(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    socklen_t length = sizeof(address.sun_family) + path.size();
    if (path.starts_with('@'))
        address.sun_path[0] = '\0';
    else
        ++length; // the terminating NUL
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return answered;
}

bool ConnectsWithin(const addrinfo& candidate, int timeoutMs)
{
    const int fd
        = ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate.ai_protocol);
    if (fd < 0)
        return false;
    bool answered = ::connect(fd, candidate.ai_addr, candidate.ai_addrlen) == 0;
    if (!answered && errno == EINPROGRESS) {
        pollfd waiting {fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        answered = ::poll(&waiting, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
            && error == 0;
    }
    ::close(fd);
    return answered;
}

bool TcpAnswers(const std::string& host, int port)
{
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* candidate = found; candidate && !answered; candidate = candidate->ai_next)
        answered = ConnectsWithin(*candidate, kTcpConnectTimeoutMs);
    ::freeaddrinfo(found);
    return answered;
}

} // namespace

bool DisplayProbe::Found()
{
    if (!Variable("QT_QPA_PLATFORM").empty())
        return true;
    const std::string x = Variable("DISPLAY");
    if (!x.empty() && XAnswers(x))
        return true;
    const std::string wayland = Variable("WAYLAND_DISPLAY");
    if (wayland.empty() || !WaylandAnswers(wayland, Variable("XDG_RUNTIME_DIR")))
        return false;
    // Qt may still choose X by default: with X gone, Wayland is the only way.
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    return true;
}

// "[HOST]:N[.S]"; HOST empty or "unix" is this machine's socket for display
// N (abstract first, as the X library tries it), anything else TCP port
// 6000+N. Other forms (a launchd path, a protocol prefix) are left to Qt.
bool DisplayProbe::XAnswers(const std::string& display)
{
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || display.find('/') != std::string::npos)
        return true;
    const std::string host = display.substr(0, colon);
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
        return true;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return LocalSocketAnswers("@" + path) || LocalSocketAnswers(path);
    }
    const std::string bare = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    return TcpAnswers(bare, kXTcpBasePort + std::stoi(number));
}

bool DisplayProbe::WaylandAnswers(const std::string& display, const std::string& runtimeFolder)
{
    if (display.starts_with('/'))
        return LocalSocketAnswers(display);
    return !runtimeFolder.empty() && LocalSocketAnswers(runtimeFolder + "/" + display);
}
