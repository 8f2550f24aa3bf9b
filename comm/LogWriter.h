#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Lines for a file descriptor whose reader may stop reading (standard error
// piped to a tool that is stuck, a journal that fell behind). A thread of the
// writer's own writes them, so whoever hands a line over never waits: at most
// `capacity` lines wait their turn, and a line that finds no room is dropped
// and counted. In their place the log gets one line that says how many went
// missing, as soon as there is room again or the queue has been written.
class LogWriter {
public:
    // The line that stands for `count` dropped lines, its line end included.
    using DroppedNote = std::function<std::string(std::size_t count)>;

    // Room for a long burst of the log, and a few hundred kilobytes at most.
    static constexpr std::size_t kCapacity = 1000;

    // Writes to `fd`, which stays open as long as the writer.
    LogWriter(int fd, DroppedNote droppedNote, std::size_t capacity = kCapacity);
    // Ends the thread once the line it writes is written; the rest is dropped
    // (Finish first to keep it). The descriptor must take that line or be
    // closed at its other end: the writer cannot go while a write hangs.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues `line` (with its line end) and returns at once.
    void Write(std::string line);

    // Waits at most `patience` for everything queued to be written; true if it was.
    bool Finish(std::chrono::milliseconds patience);

private:
    void Run();
    void NoteDropped();
    void WriteWhole(const std::string& line) const;

    const int fd_;
    const DroppedNote droppedNote_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable queued_; // a line to write, or the end
    std::condition_variable written_; // the queue is written
    std::deque<std::string> lines_;
    std::size_t dropped_ = 0; // since the last note
    bool writing_ = false; // a line taken from the queue is being written
    bool ending_ = false;
    std::thread thread_; // last: it starts once the rest is ready
};
