/*
 * Runs one reader thread, started by the constructor, that opens the file, reads it to the end,
 * closes it and judges the content through identify_, updating atomic counters that other threads
 * read through the getters. Stop clears running_ and joins the thread, and the destructor calls
 * Stop, so the counts are final once either returns.
 */
#include "tests/reliability/support/HostReader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

HostReader::HostReader(std::string path, std::function<std::int64_t(std::string_view)> identify)
    : path_(std::move(path))
    , identify_(std::move(identify))
    , thread_([this] { Run(); })
{
}

HostReader::~HostReader()
{
    Stop();
}

void HostReader::Stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> HostReader::TornSamples() const
{
    std::lock_guard lock(samplesMutex_);
    return tornSamples_;
}

void HostReader::Run()
{
    std::string content;
    char buffer[4096];
    bool seen = false;
    std::int64_t previous = -1;
    while (running_) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (seen)
                ++vanished_;
            continue;
        }
        content.clear();
        ssize_t got = 0;
        // A read cut short by EINTR is retried instead of ending the loop, so a signal does not
        // make a whole file look cut short and count as torn.
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0)
                content.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        ++reads_;
        seen = true;
        const std::int64_t number = identify_(content);
        if (number < 0) {
            ++torn_;
            std::lock_guard lock(samplesMutex_);
            // Only the first five torn contents are kept, so the list stays small however many
            // reads are torn.
            if (tornSamples_.size() < 5)
                tornSamples_.push_back(content);
            continue;
        }
        // A number equal to the previous one counts as neither distinct nor backwards: reads of 7,
        // 7, 9, 8 give distinct 3, backwards 1 and latest 8.
        if (number < previous)
            ++backwards_;
        if (number != previous) {
            ++distinct_;
            previous = number;
            latest_ = number;
        }
    }
}
