#pragma once

#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/UartLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// A GPS receiver whose UART runs at one fixed speed, on a new pseudo-terminal.
//
// A pseudo-terminal has no line and no speed of its own, but it keeps the
// settings the reader made on the port, and the stand-in reads them there.
// The reader gets what its UART, at the speed it chose, would make of the
// receiver's bytes (see UartLine): the text itself when the speeds agree,
// other bytes, framing errors and breaks when they do not. The port starts at
// the receiver's speed, so a reader that sets none reads the text.
//
// As on a real line, what is sent while no reader has the port open is lost;
// a reader that has just opened it is given a moment to set its speed first,
// and what waits unread when the reader changes its settings is dropped, as
// it was received at the old ones.
//
// Use: either call Transmit() on a schedule of one's own (nmea-replay does),
// or StartSending() to have a thread send the same bytes round and round.
class ReceiverStandIn {
public:
    using Clock = std::chrono::steady_clock;

    // A receiver sending at `baud` (1 to 4000000) on a new pseudo-terminal;
    // throws std::system_error (or std::invalid_argument for a baud of 0).
    explicit ReceiverStandIn(unsigned long baud);
    // Stops the sending thread, if one runs.
    ~ReceiverStandIn();
    ReceiverStandIn(const ReceiverStandIn&) = delete;
    ReceiverStandIn& operator=(const ReceiverStandIn&) = delete;

    // The path of the port a reader opens, such as /dev/pts/3.
    const std::string& Path() const { return terminal_.Path(); }

    // The pseudo-terminal itself.
    PseudoTerminal& Terminal() { return terminal_; }

    // The receiver's own speed.
    unsigned long Baud() const { return baud_; }

    // The reading side as the port's settings have it now: its speed and what
    // it does with characters received in error.
    UartLine::Receiver ReaderSide() const;

    // Puts `bytes` on the line, starting at `at` or, if the line is still busy
    // then, right after what it carries; the line idles in between. What the
    // reader's UART receives is written to the port, as much as fits now: a
    // line does not wait. Call from one thread at a time.
    void Transmit(std::string_view bytes, Clock::time_point at);

    // The line goes quiet: what the reader's UART was still receiving arrives.
    void Settle();

    // Sends `bytes` round and round at the receiver's speed, as a receiver
    // talks, on a thread of its own until Stop(). A late thread skips ahead
    // instead of bursting, as a real line would.
    void StartSending(std::string bytes);

    // Stops the sending thread; harmless when none runs.
    void Stop();

    // How many times the sending thread has put all of `bytes` on the line.
    std::uint64_t Rounds() const { return rounds_.load(); }

    // Whether a reader had the port open when the line was last used.
    bool ReaderPresent() const { return readerPresent_.load(); }

    // Wire time the sending thread puts on the line at once.
    static constexpr std::chrono::milliseconds kChunkTime {4};

    // How long a reader that has just opened the port gets to set it up.
    static constexpr std::chrono::milliseconds kSetupGrace {20};

private:
    void WatchReaders(Clock::time_point now);
    void FollowReaderSide();
    void RestartLine();
    Clock::duration WireTime(std::size_t bytes) const;
    void SendLoop(std::string bytes);

    PseudoTerminal terminal_;
    unsigned long baud_;
    int openWatch_ = -1; // inotify on the port: readers opening and closing it
    int readers_ = 0;
    std::atomic<bool> readerPresent_ {false};
    Clock::time_point setUpBy_ {}; // until then a new reader is still setting up
    UartLine::Receiver readerSide_;
    UartLine line_;
    Clock::time_point lineFree_ {}; // when the line has carried all it was given
    std::atomic<bool> stopping_ {false};
    std::atomic<std::uint64_t> rounds_ {0};
    std::thread sender_;
};
