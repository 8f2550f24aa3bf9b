#include "FolderWatch.h"

#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

FolderWatch::FolderWatch(const std::string& folder)
{
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Creations are watched too though not counted: inotify merges an event
    // into an identical one still queued, so back-to-back renames onto
    // mmfile.dat would count once; the uniquely named temporary created
    // between two of them keeps them apart.
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0)
        throw std::runtime_error("cannot watch " + folder);
    thread_ = std::thread([this] { Run(); });
}

FolderWatch::~FolderWatch()
{
    running_ = false;
    thread_.join();
    ::close(fd_);
}

void FolderWatch::Run()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd ready {fd_, POLLIN, 0};
        const bool stopping = !running_;
        // Drain what is queued even when stopping, so the counts are complete.
        if (::poll(&ready, 1, stopping ? 0 : 20) <= 0) {
            if (stopping)
                return;
            continue;
        }
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed_ = true;
                continue;
            }
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            if ((event->mask & IN_MOVED_TO) && name == "mmfile.dat")
                ++handoffs_;
            if ((event->mask & IN_DELETE) && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
                ++temporariesDeleted_;
        }
    }
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
