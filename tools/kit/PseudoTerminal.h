#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A raw pseudo-terminal pair standing in for a GPS receiver: bytes written on
// the writing side arrive at the port, whose path a serial reader opens.
//
// The pair keeps its own hold on the port for its whole life. That keeps it
// usable while no reader has the port open: before the first reader comes,
// and between a reader closing the port ("Stop") and opening it again ("Go"),
// writes neither fail with EIO nor hang the port up, and nothing written in
// between is lost.
class PseudoTerminal {
public:
    // Opens a new pair in raw mode, so CR, LF and 8-bit bytes pass unchanged; throws std::system_error.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The path of the port a reader opens, such as /dev/pts/3.
    const std::string& Path() const { return path_; }

    // The writing side's descriptor, non-blocking; -1 once closed.
    int WriterFd() const { return writer_; }

    // The pair's own descriptor on the port; -1 once closed. Its line settings are the reader's too.
    int PortFd() const { return port_; }

    // Writes as much of `bytes` as fits now and returns how much that was; never blocks.
    std::size_t WriteSome(std::string_view bytes);

    // Writes all of `bytes`, waiting for room whenever the port is full (a
    // reader must be taking them); throws std::system_error if writing fails.
    void Write(std::string_view bytes);

    // Waits a moment (at most 10 ms) for room, then writes what fits; returns how many bytes went.
    std::size_t TryWrite(std::string_view bytes);

    // Whether bytes already written still wait for a reader to take them, as
    // far as one look shows. Quick, but while a reader is reading it may say
    // no though bytes are still on their way to the port: good enough to see
    // whether a reader keeps up, not to decide that it has taken everything.
    bool HasUnreadData() const;

    // Whether a reader has taken every byte written so far, so that closing
    // the pair now loses nothing. While a reader is busy reading it may say
    // no though the answer is yes: ask again a moment later.
    bool ReaderHasTakenEverything();

    // Drops the bytes no reader has taken yet.
    void DiscardUnreadData();

    // Reads and drops whatever a reader wrote to the port; a receiver ignores it.
    void DiscardReaderOutput();

    // Closes the writing side: to a reader of the port this is a device unplugged.
    void CloseMaster();

    // Drops the pair's own hold on the port, so the port hangs up once its
    // last reader closes it too.
    void CloseSlave();

private:
    bool ReaderWokeTheWriter();

    int writer_ = -1;
    int port_ = -1;
    int readWakeups_ = -1; // an epoll set that notices each wake-up of the writing side
    std::string path_;
};
