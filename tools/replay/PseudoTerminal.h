#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A raw pseudo-terminal pair: nmea-replay writes on one side, and the other
// side is the port a serial reader opens.
//
// nmea-replay keeps the port side open itself for its whole life. That keeps
// the pair usable while no reader has the port open: before the first reader
// comes, and between a reader closing the port ("Stop") and opening it again
// ("Go"), writes neither fail with EIO nor hang the port up.
class PseudoTerminal {
public:
    // Opens a new pair in raw mode, so CR, LF and 8-bit bytes pass unchanged; throws std::system_error.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The path of the port a reader opens, such as /dev/pts/3.
    const std::string& portPath() const;

    // The descriptor nmea-replay writes to; non-blocking.
    int writerFd() const;

    // Writes as much of `data` as fits now and returns how much that was; never blocks.
    std::size_t writeSome(std::string_view data);

    // Whether bytes already written still wait for a reader to take them, as
    // far as one look shows. Quick, but while a reader is reading it may say
    // no though bytes are still on their way to the port: good enough to see
    // whether a reader keeps up, not to decide that it has taken everything.
    bool hasUnreadData() const;

    // Whether a reader has taken every byte written so far, so that closing
    // the pair now loses nothing. While a reader is busy reading it may say
    // no though the answer is yes: ask again a moment later.
    bool readerHasTakenEverything();

    // Drops the bytes no reader has taken yet.
    void discardUnreadData();

    // Reads and drops whatever a reader wrote to the port; a receiver ignores it.
    void discardReaderOutput();

private:
    bool readerWokeTheWriter();

    int writer_ = -1;
    int port_ = -1;
    int readWakeups_ = -1; // an epoll set that notices each wake-up of the writing side
    std::string portPath_;
};
