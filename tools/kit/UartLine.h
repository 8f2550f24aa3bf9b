#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// A serial line between two UARTs, 8N1: what a receiver set to one speed
// gets from a sender running at another.
//
// The sender puts each byte on the line as a start bit (low), eight data
// bits, least significant first, and a stop bit (high); the line idles high
// between bytes. The receiver waits for the line to fall, samples the middle
// of each of its own bit times from there, and so gets the sender's bytes
// back only when both run at the same speed. Otherwise it gets other bytes,
// framing errors (stop bit low) and breaks (a whole character time low),
// handed on as the reading side's terminal settings say.
//
// After a framing error the receiver takes the low stop bit for the next
// start bit, as a 16550 does; after a break it waits for the line to go high
// again. It notices a fall 1/32 of its bit time late, the average lag of a
// 16-times oversampling receiver.
//
// Plain arithmetic on whole ticks (no clock, no Qt): the same bytes always
// give the same result.
class UartLine {
public:
    // The reading side: its speed and what its terminal does with a character
    // received in error (the termios input flags that decide it on Linux).
    struct Receiver {
        unsigned long baud = 4800;
        bool checkInput = false; // INPCK: without it a framing error passes as the byte sampled
        bool ignoreErrors = false; // IGNPAR: with INPCK, a framing error is dropped
        bool markErrors = false; // PARMRK: with INPCK, a framing error reads as \377 \0 byte; a break as \377 \0 \0
        bool ignoreBreak = false; // IGNBRK: a break is dropped
        bool breakInterrupts = false; // BRKINT: a break interrupts the reader instead; nothing is read
    };

    // A line from a sender at `senderBaud` to `receiver`; both speeds at least 1.
    UartLine(unsigned long senderBaud, const Receiver& receiver);

    // Puts `bytes` on the line back to back, right after what is already on it.
    void Send(std::string_view bytes);

    // Leaves the line idle (high) for `bitTimes` of the sender's bit times.
    void Idle(std::uint64_t bitTimes);

    // Leaves the line idle long enough for the receiver to finish every
    // character it has begun, so that Take() returns all of them.
    void Settle();

    // What the receiver has got so far and not yet taken. A character whose
    // sampling reaches past the end of the line so far comes later, once
    // Send, Idle or Settle has made that part of the line known.
    std::string Take();

    // What a receiver gets of `bytes` sent back to back on an idle line that then stays idle.
    static std::string Carry(std::string_view bytes, unsigned long senderBaud, const Receiver& receiver);

    // The sender's speed.
    unsigned long SenderBaud() const { return senderBaud_; }

    // The receiving side.
    const Receiver& ReceiverSide() const { return receiver_; }

private:
    using Tick = std::int64_t;

    // A byte on the line, from its start bit on.
    struct Frame {
        Tick start;
        unsigned char byte;
    };

    void Decode();
    bool DecodeOne();
    bool LevelAt(Tick at) const;
    Tick NextLow(Tick from) const;
    Tick NextHigh(Tick from) const;
    std::deque<Frame>::const_iterator FrameAtOrAfter(Tick at) const;
    void DeliverFramingError(unsigned char sampled);
    void DeliverBreak();
    void Rebase();

    unsigned long senderBaud_;
    Receiver receiver_;
    Tick senderBit_; // ticks in one of the sender's bits
    Tick receiverBit_; // ticks in one of the receiver's bits
    std::uint64_t settleBits_; // sender bit times that outlast any character the receiver has begun
    std::deque<Frame> frames_; // bytes on the line the receiver may still sample
    Tick known_ = 0; // the line is known up to here; what follows is still to be sent
    Tick cursor_ = 0; // where the receiver goes on from
    bool waitingForHigh_ = false; // after a break
    bool resync_ = false; // after a framing error: the low stop bit is the next start bit
    std::string received_;
};
