#include "tools/kit/UartLine.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

constexpr int kBitsPerFrame = 10; // start bit, 8 data bits, stop bit
constexpr int kStopBit = 9;
// The receiver notices a fall this fraction of its bit time late.
constexpr std::int64_t kDetectionLagDivisor = 32;

} // namespace

UartLine::UartLine(unsigned long senderBaud, const Receiver& receiver)
    : senderBaud_(senderBaud)
    , receiver_(receiver)
{
    if (senderBaud == 0 || receiver.baud == 0)
        throw std::invalid_argument("a serial line needs a speed of at least 1 baud");
    // Ticks a second: a whole number of them in a sender's bit and in the
    // receiver's detection lag, so every time on the line is exact.
    const auto sender = static_cast<Tick>(senderBaud);
    const auto lagsPerSecond = static_cast<Tick>(receiver.baud) * kDetectionLagDivisor;
    const Tick ticksPerSecond = std::lcm(sender, lagsPerSecond);
    senderBit_ = ticksPerSecond / sender;
    receiverBit_ = ticksPerSecond / static_cast<Tick>(receiver.baud);
    // A receiver's character lasts a little over ten of its bits.
    settleBits_ = static_cast<std::uint64_t>((kBitsPerFrame + 1) * receiverBit_ / senderBit_ + 2);
}

void UartLine::Send(std::string_view bytes)
{
    for (const char byte : bytes) {
        frames_.push_back(Frame {known_, static_cast<unsigned char>(byte)});
        known_ += kBitsPerFrame * senderBit_;
    }
}

void UartLine::Idle(std::uint64_t bitTimes)
{
    // A longer idle line looks the same to the receiver: it has long finished.
    known_ += static_cast<Tick>(std::min(bitTimes, settleBits_)) * senderBit_;
}

void UartLine::Settle()
{
    Idle(settleBits_);
}

std::string UartLine::Take()
{
    Decode();
    Rebase();
    std::string taken;
    taken.swap(received_);
    return taken;
}

std::string UartLine::Carry(std::string_view bytes, unsigned long senderBaud, const Receiver& receiver)
{
    UartLine line(senderBaud, receiver);
    line.Send(bytes);
    line.Settle();
    return line.Take();
}

void UartLine::Decode()
{
    while (DecodeOne()) { }
}

// Receives one character, or notes a false start; false when the line is not
// known far enough yet to go on.
bool UartLine::DecodeOne()
{
    if (waitingForHigh_) {
        const Tick high = NextHigh(cursor_);
        if (high >= known_)
            return false;
        cursor_ = high;
        waitingForHigh_ = false;
    }
    const Tick lag = receiverBit_ / kDetectionLagDivisor;
    Tick fall = resync_ ? cursor_ - lag - receiverBit_ / 2 : NextLow(cursor_);
    if (fall >= known_) {
        cursor_ = std::max(cursor_, known_); // the line stays high up to there
        return false;
    }
    const Tick firstSample = fall + lag + receiverBit_ / 2; // the middle of the start bit
    const Tick stopSample = firstSample + kStopBit * receiverBit_;
    if (stopSample >= known_)
        return false;
    resync_ = false;
    if (LevelAt(firstSample)) { // the line went high again: noise, not a start bit
        cursor_ = firstSample;
        return true;
    }
    unsigned char data = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (LevelAt(firstSample + (bit + 1) * receiverBit_))
            data = static_cast<unsigned char>(data | (1u << bit));
    }
    cursor_ = stopSample;
    if (LevelAt(stopSample))
        received_ += static_cast<char>(data);
    else if (data == 0)
        DeliverBreak();
    else
        DeliverFramingError(data);
    return true;
}

bool UartLine::LevelAt(Tick at) const
{
    const auto frame = FrameAtOrAfter(at);
    if (frame == frames_.end() || frame->start > at)
        return true;
    const Tick bit = (at - frame->start) / senderBit_;
    if (bit == 0)
        return false;
    if (bit == kStopBit)
        return true;
    return (frame->byte >> (bit - 1)) & 1u;
}

// The first moment from `from` on at which the line is low; known_ or later if none is known.
UartLine::Tick UartLine::NextLow(Tick from) const
{
    auto frame = FrameAtOrAfter(from);
    if (frame != frames_.end() && frame->start <= from) {
        for (Tick bit = (from - frame->start) / senderBit_; bit < kStopBit; ++bit) {
            const Tick bitStart = frame->start + bit * senderBit_;
            if (!LevelAt(bitStart))
                return std::max(bitStart, from);
        }
        ++frame;
    }
    return frame == frames_.end() ? std::max(from, known_) : frame->start;
}

// The first moment from `from` on at which the line is high; every frame ends high.
UartLine::Tick UartLine::NextHigh(Tick from) const
{
    const auto frame = FrameAtOrAfter(from);
    if (frame == frames_.end() || frame->start > from)
        return from;
    for (Tick bit = (from - frame->start) / senderBit_;; ++bit) {
        const Tick bitStart = frame->start + bit * senderBit_;
        if (LevelAt(bitStart))
            return std::max(bitStart, from);
    }
}

// The frame on the line at `at`, else the first one after it.
std::deque<UartLine::Frame>::const_iterator UartLine::FrameAtOrAfter(Tick at) const
{
    auto after = std::upper_bound(frames_.begin(), frames_.end(), at,
                                  [](Tick time, const Frame& frame) { return time < frame.start; });
    if (after != frames_.begin()) {
        const auto before = std::prev(after);
        if (at < before->start + kBitsPerFrame * senderBit_)
            return before;
    }
    return after;
}

// Linux hands a framing error on as its terminal's input flags say.
void UartLine::DeliverFramingError(unsigned char sampled)
{
    resync_ = true;
    if (!receiver_.checkInput) {
        received_ += static_cast<char>(sampled);
        return;
    }
    if (receiver_.ignoreErrors)
        return;
    if (receiver_.markErrors)
        received_ += std::string("\377\0", 2);
    else
        sampled = 0;
    received_ += static_cast<char>(sampled);
}

void UartLine::DeliverBreak()
{
    waitingForHigh_ = true;
    if (receiver_.ignoreBreak || receiver_.breakInterrupts)
        return;
    if (receiver_.markErrors)
        received_ += std::string("\377\0", 2);
    received_ += '\0';
}

// Drops the bytes the receiver is done with and counts time from where it
// goes on, so the ticks stay small however long the line runs.
void UartLine::Rebase()
{
    while (!frames_.empty() && frames_.front().start + kBitsPerFrame * senderBit_ <= cursor_)
        frames_.pop_front();
    const Tick shift = cursor_;
    for (Frame& frame : frames_)
        frame.start -= shift;
    known_ -= shift;
    cursor_ = 0;
}
