#pragma once

#include <string>

// A pipe whose reader may stop reading, as a log collector that is stuck or
// fell behind: while stopped, the pipe is full to the last byte, so that any
// write to it finds no room until reading resumes.
class StalledPipe {
public:
    // A new pipe, one page large where the system allows; throws
    // std::system_error if it cannot be made.
    StalledPipe();
    ~StalledPipe();
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    // The end for the writer (a program's standard error).
    int WriteFd() const { return write_; }

    // The end this process reads, for poll().
    int ReadFd() const { return read_; }

    // Stops reading and fills the pipe.
    void StopReading();

    // Reads again from now on, starting with the filling.
    void ReadAgain() { reading_ = true; }

    bool Reading() const { return reading_; }

    // Reads what the pipe holds now, unless reading has stopped; never waits.
    void Drain();

    // What the writer wrote that was read so far.
    const std::string& Text() const { return text_; }

private:
    int read_ = -1;
    int write_ = -1;
    bool reading_ = true;
    std::string text_;
};
