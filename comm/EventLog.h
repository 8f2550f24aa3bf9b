#pragma once

#include <QString>

#include <ctime>
#include <functional>
#include <ostream>

// The program's record on standard error: every error and every change of the
// port's state, one line each: the local time (ISO 8601, to the second), the
// error's number where there is one, the port and the text. Written as it
// happens, so a user without a window, or after closing the box, still knows.
class EventLog {
public:
    // A log written to `out` (standard error in the program), with the time
    // taken from `clock` (the system's, unless a test sets one).
    explicit EventLog(std::ostream& out, std::function<std::time_t()> clock = nullptr);

    // Writes one line for `port`: error `number` (0 for none) and `text`.
    // Line breaks in `text` become spaces, so every event stays one line. A
    // line that cannot be written is dropped.
    void Write(int number, const QString& port, const QString& text);

    // The time stamp for `when` in this machine's time zone, as
    // 2026-12-13T05:01:02+01:00.
    [[nodiscard]] static QString TimeStamp(std::time_t when);

private:
    std::ostream& out_;
    std::function<std::time_t()> clock_;
};
