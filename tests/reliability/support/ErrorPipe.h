#pragma once

#include <string>

// A program's standard error, through a pipe that this process reads as a
// log collector does, or stops reading as a collector that fell behind: the
// pipe is then filled to the brim, so that the program's next line finds no
// room until reading resumes.
class ErrorPipe {
public:
    // A new pipe, one page large; throws std::system_error if it cannot be made.
    ErrorPipe();
    ~ErrorPipe();
    ErrorPipe(const ErrorPipe&) = delete;
    ErrorPipe& operator=(const ErrorPipe&) = delete;

    // The end to give the program as its standard error.
    int WriteFd() const { return write_; }

    // The end this process reads, for poll().
    int ReadFd() const { return read_; }

    // Takes what waits in the pipe, unless reading has stopped; never blocks.
    void Drain();

    // Stops reading and fills the pipe.
    void StopReading();

    // Reads again, from now on.
    void ReadAgain() { reading_ = true; }

    bool Reading() const { return reading_; }

    // What the program wrote and was read so far.
    const std::string& Text() const { return text_; }

private:
    void Fill();

    int read_ = -1;
    int write_ = -1;
    bool reading_ = true;
    std::string text_;
};
