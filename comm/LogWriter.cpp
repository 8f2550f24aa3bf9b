#include "comm/LogWriter.h"

#include <cerrno>
#include <unistd.h>

LogWriter::LogWriter(int fd, DroppedNote droppedNote, std::size_t capacity)
    : fd_(fd)
    , droppedNote_(std::move(droppedNote))
    , capacity_(capacity)
    , thread_(&LogWriter::Run, this)
{
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

void LogWriter::Write(std::string line)
{
    {
        const std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            ++dropped_;
            return;
        }
        NoteDropped();
        lines_.push_back(std::move(line));
    }
    queued_.notify_one();
}

bool LogWriter::Finish(std::chrono::milliseconds patience)
{
    std::unique_lock lock(mutex_);
    NoteDropped();
    queued_.notify_one();
    return written_.wait_for(lock, patience, [this] { return lines_.empty() && !writing_; });
}

// With the mutex held. The note goes where the lines went missing: before the
// next line that finds room, or after the last line that did.
void LogWriter::NoteDropped()
{
    if (dropped_ == 0)
        return;
    lines_.push_back(droppedNote_(dropped_));
    dropped_ = 0;
}

void LogWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return ending_ || !lines_.empty(); });
        if (ending_)
            return;
        const std::string line = std::move(lines_.front());
        lines_.pop_front();
        writing_ = true;
        lock.unlock();
        WriteWhole(line);
        lock.lock();
        writing_ = false;
        if (lines_.empty())
            NoteDropped(); // all that found room is written: now the rest is told of
        if (lines_.empty()) // not even a note
            written_.notify_all();
    }
}

// A descriptor that another program made non-blocking is waited on as a
// blocking one would be. Any other failure (the reader went away) loses the
// line, which nobody would read.
void LogWriter::WriteWhole(const std::string& line) const
{
    std::size_t done = 0;
    while (done < line.size()) {
        const auto count = ::write(fd_, line.data() + done, line.size() - done);
        if (count > 0)
            done += static_cast<std::size_t>(count);
        else if (count < 0 && errno == EAGAIN)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else if (count == 0 || errno != EINTR)
            return;
    }
}
