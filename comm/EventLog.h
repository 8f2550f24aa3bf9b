#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>

class LogWriter;

// The program's record on standard error: every error and every change of the
// port's state, one line each: the local time (ISO 8601, to the second), the
// error's number where there is one, the port and the text. Written as it
// happens, so a user without a window, or after closing the box, still knows.
class EventLog {
public:
    // A log written to `out`, with the time taken from `clock` (the
    // system's, unless a test sets one). On std::cerr, the program's, the
    // lines go through one writer for all such logs (a LogWriter on standard
    // error), so that a reader that stops reading never holds the program up;
    // any other stream (a test's) is written as each line comes.
    explicit EventLog(std::ostream& out, std::function<std::time_t()> clock = nullptr);

    // A log through `writer`, with the time taken from `clock`.
    explicit EventLog(LogWriter& writer, std::function<std::time_t()> clock = nullptr);

    // Writes one line for `port`: error `number` (0 for none) and `text`.
    // Line breaks in `text` become spaces, so every event stays one line. A
    // line that cannot be written is dropped; on standard error, the log
    // later says how many were.
    void Write(int number, const QString& port, const QString& text);

    // Gives the lines still queued for standard error at most `patience` to
    // be written, as the program ends.
    static void FinishStandardError(std::chrono::milliseconds patience);

    // The line a LogWriter of the log writes for `count` dropped lines.
    [[nodiscard]] static std::string DroppedNote(std::size_t count);

    // The time stamp for `when` in this machine's time zone, as
    // 2026-12-13T05:01:02+01:00.
    [[nodiscard]] static QString TimeStamp(std::time_t when);

private:
    [[nodiscard]] static std::string Line(std::time_t when, int number, const QString& port, const QString& text);

    std::ostream* out_ = nullptr; // written as each line comes
    LogWriter* writer_ = nullptr; // or queued here
    std::function<std::time_t()> clock_;
};
