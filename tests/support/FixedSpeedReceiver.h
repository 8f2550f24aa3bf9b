#pragma once

#include "tools/kit/PseudoTerminal.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

// A receiver that talks at one fixed speed, on a pseudo-terminal: it looks at
// the line speed the reading program set (a pseudo-terminal has one set of
// line settings, shared by everyone who holds it open) and, while that is its
// own speed, sends numbered $GPRMC sentences; at any other speed it sends
// what a reader would make of them, bytes that are not NMEA, among them lines
// that contain "$GPRMC" but fail their checksum.
class FixedSpeedReceiver {
public:
    // Starts talking on `terminal` at `speed` (B38400, ...), a line every `period`.
    FixedSpeedReceiver(PseudoTerminal& terminal, speed_t speed, std::chrono::milliseconds period);
    // Stops talking.
    ~FixedSpeedReceiver();
    FixedSpeedReceiver(const FixedSpeedReceiver&) = delete;
    FixedSpeedReceiver& operator=(const FixedSpeedReceiver&) = delete;

    // Stops talking; what was sent stays readable.
    void Stop();

    // The sentences sent whole at the right speed, in order, each with its CR LF.
    std::vector<std::string> Sent() const;

    // How many lines of bytes that are not NMEA were sent at other speeds.
    std::size_t WrongSpeedLines() const { return wrongSpeedLines_; }

    // A line sent at a wrong speed: it names "$GPRMC" and `n`, and its checksum is wrong.
    static std::string WrongSpeedLine(std::size_t n);

private:
    void Run();
    [[nodiscard]] speed_t ReaderSpeed() const;
    bool WriteWhole(const std::string& bytes);

    PseudoTerminal& terminal_;
    speed_t speed_;
    std::chrono::milliseconds period_;
    int settingsFd_ = -1; // the port, held open to read its line settings
    std::atomic<bool> running_ {true};
    std::atomic<std::size_t> wrongSpeedLines_ {0};
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;
    std::thread thread_;
};
