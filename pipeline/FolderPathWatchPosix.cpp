#include "pipeline/FolderPathWatch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What may make a name lead elsewhere: the entry itself renamed, removed,
// made or replaced, or its permissions changed; and the watched folder
// itself going.
constexpr std::uint32_t kChanges
    = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// As the system allows links in one lookup (Linux's MAXSYMLINKS).
constexpr int kLinksFollowed = 40;

std::deque<std::string> PartsOf(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start && path.compare(start, end - start, ".") != 0)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

// Every folder in which the system looks up a name on its way along `path`,
// with that name, following links as it does. A part that does not exist
// ends the way: its folder is watched for it to appear.
std::vector<std::pair<std::string, std::string>> LookupsAlong(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> lookups;
    std::deque<std::string> parts = PartsOf(path);
    std::string folder = !path.empty() && path.front() == '/' ? "/" : ".";
    int links = 0;
    while (!parts.empty()) {
        const std::string name = std::move(parts.front());
        parts.pop_front();
        lookups.emplace_back(folder, name);
        const std::string next = Joined(folder, name);
        struct stat info { };
        if (::lstat(next.c_str(), &info) != 0)
            break;
        if (!S_ISLNK(info.st_mode) || ++links > kLinksFollowed) {
            folder = next;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            break;
        const std::string to(target, static_cast<std::size_t>(length));
        std::deque<std::string> linked = PartsOf(to);
        parts.insert(parts.begin(), linked.begin(), linked.end());
        if (to.front() == '/')
            folder = "/";
    }
    return lookups;
}

} // namespace

FolderPathWatch::~FolderPathWatch()
{
    Stop();
}

// inotify, on every folder of the way.
bool FolderPathWatch::Watch(const std::string& path)
{
    Stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    for (const auto& [folder, name] : LookupsAlong(path)) {
        const int watch = ::inotify_add_watch(fd_, folder.c_str(), kChanges);
        if (watch < 0) {
            Stop();
            return false;
        }
        lookups_.emplace_back(watch, name);
    }
    return true;
}

void FolderPathWatch::Stop() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    changed_ = false;
    lookups_.clear();
}

// Events on other names in the watched folders (a busy /tmp) change
// nothing on the way and are passed over.
bool FolderPathWatch::Unchanged()
{
    if (!Current())
        return false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, events, sizeof events);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0) {
            changed_ = true;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB)) == 0
                || event->len == 0) {
                changed_ = true; // the folder itself, or a lost event
                continue;
            }
            for (const auto& [watch, name] : lookups_)
                changed_ = changed_ || (watch == event->wd && name == event->name);
        }
        if (changed_)
            return false;
    }
}
