/*
 * Wraps one inotify descriptor holding a single watch. The constructor opens it non-blocking and
 * adds the folder, Drain turns every queued record into an Event, and WaitReadable polls the same
 * descriptor.
 */
#include "tools/kit/FolderWatch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

FolderWatch::FolderWatch(const std::string& folder, std::uint32_t mask)
{
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    if (::inotify_add_watch(fd_, folder.c_str(), mask) < 0) {
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error("cannot watch " + folder + ": " + std::strerror(error));
    }
}

FolderWatch::~FolderWatch()
{
    ::close(fd_);
}

std::vector<FolderWatch::Event> FolderWatch::Drain()
{
    std::vector<Event> events;
    // Aligned so the records can be read in place as inotify_event.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so an empty queue ends the loop with -1 and EAGAIN; the
        // events collected over all reads are returned.
        if (length <= 0)
            return events;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by len bytes of null-padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed_ = true;
                // The overflow record is a marker, not an event about the folder, so it only sets
                // the flag.
                continue;
            }
            events.push_back({event->mask, event->len ? std::string(event->name) : std::string()});
        }
    }
}

bool FolderWatch::WaitReadable(int timeoutMs) const
{
    pollfd ready {fd_, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) > 0;
}
