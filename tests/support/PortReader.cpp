/*
 * Holds a non-blocking read-write descriptor on a port and offers reads that stop at a byte count,
 * at a line count or at hang-up, each bounded by kTestGuard. All of them build on ReadSome, which
 * polls for a short while at a time so that the deadlines get checked again.
 */
#include "tests/support/PortReader.h"

#include "tests/support/TestGuard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int MillisUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero, so a deadline that has passed makes poll return at once instead of taking a
    // negative timeout.
    return left < 0 ? 0 : static_cast<int>(left);
}

std::size_t CountLineEnds(const std::string& text)
{
    std::size_t count = 0;
    // Counts CR LF pairs without overlap, and a lone LF does not count: "a\r\nb\n" gives 1.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++count;
    return count;
}

} // namespace

PortReader::PortReader(std::string path)
    : path_(std::move(path))
{
    Reopen();
}

PortReader::~PortReader()
{
    Close();
}

bool PortReader::IsOpen() const
{
    return fd_ >= 0;
}

std::string PortReader::Read(std::size_t count)
{
    std::string text;
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    while (text.size() < count && Clock::now() < deadline) {
        // False from ReadSome means the other side is gone or an error occurred, so what has
        // arrived so far is returned.
        if (!ReadSome(text, count - text.size()))
            break;
    }
    return text;
}

std::string PortReader::ReadToEnd()
{
    std::string text;
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    // A quiet 200 ms poll still returns true, so silence alone never ends this loop; only a
    // hang-up, an error or the guard does.
    while (Clock::now() < deadline && ReadSome(text, 65536)) { }
    return text;
}

std::string PortReader::ReadLines(std::size_t lines)
{
    std::string text;
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    while (CountLineEnds(text) < lines && Clock::now() < deadline) {
        // Reads up to 4096 bytes at a time, so the text may run past the requested number of
        // lines.
        if (!ReadSome(text, 4096))
            break;
    }
    return text;
}

bool PortReader::Write(std::string_view bytes)
{
    const Clock::time_point deadline = Clock::now() + kTestGuard;
    while (!bytes.empty() && Clock::now() < deadline) {
        pollfd ready {fd_, POLLOUT, 0};
        if (::poll(&ready, 1, MillisUntil(deadline)) <= 0)
            return false;
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // On EAGAIN or EINTR the loop polls again; any other error gives up.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

void PortReader::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PortReader::Reopen()
{
    Close();
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
}

bool PortReader::ReadSome(std::string& into, std::size_t most)
{
    // Waits at most a moment at a time, so the callers' guards are checked.
    pollfd ready {fd_, POLLIN, 0};
    if (::poll(&ready, 1, 200) < 0)
        return errno == EINTR;
    // When the poll times out with nothing ready, true is returned so the callers recheck their
    // deadlines. POLLHUP and POLLERR still go on to the read to learn the outcome.
    if (!(ready.revents & (POLLIN | POLLHUP | POLLERR)))
        return true;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, std::min(most, sizeof buffer));
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A read of zero bytes or any other error yields false, which ends every reading loop above.
    return n < 0 && (errno == EAGAIN || errno == EINTR); // EIO or end: the other side has gone
}
