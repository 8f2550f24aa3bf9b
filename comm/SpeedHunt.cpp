/*
 * Decides a serial speed from the bytes received: Feed gathers lines and locks on the first one
 * with a valid checksum, while Tick, called from the owner's timer, steps through the speed order
 * round after round until that lock.
 */
#include "comm/SpeedHunt.h"

#include "pipeline/NmeaChecksum.h"

#include <algorithm>

SpeedHunt::SpeedHunt(std::int32_t likely, Clock::time_point now)
    : since_(now)
{
    // For example, likely 9600 gives 9600, 4800, 38400, 115200, 19200, 57600, so no speed is tried
    // twice in a round.
    if (likely > 0)
        order_.push_back(likely);
    for (const std::int32_t baud : kUsualSpeeds) {
        if (baud != likely)
            order_.push_back(baud);
    }
}

void SpeedHunt::Feed(std::string_view bytes, std::string& out)
{
    if (locked_) {
        out.append(bytes);
        return;
    }
    if (!bytes.empty()) {
        heard_ = true;
        heardInRound_ = true;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            // On a lock, the rest of the chunk goes on without being parsed.
            TakeLine(c, bytes.substr(i + 1), out);
            if (locked_)
                return;
        } else if (overlong_ || line_.size() >= kMaxLine) {
            overlong_ = true;
            line_.clear();
        } else {
            line_.push_back(c);
        }
    }
}

// A line with a valid checksum locks the hunt; it and everything received
// after it go on.
void SpeedHunt::TakeLine(char end, std::string_view rest, std::string& out)
{
    if (!overlong_ && NmeaChecksum::IsValid(line_)) {
        locked_ = true;
        out.append(line_);
        out.push_back(end);
        out.append(rest);
    }
    line_.clear();
    overlong_ = false;
}

std::optional<SpeedHunt::Move> SpeedHunt::Tick(Clock::time_point now)
{
    if (locked_ || now - since_ < kListen)
        return std::nullopt;
    Move move;
    move.heard = heard_;
    // After the last speed the index wraps to 0, which marks the end of a round.
    current_ = (current_ + 1) % order_.size();
    move.baud = Baud();
    if (current_ == 0) {
        move.roundEnded = true;
        move.heardInRound = heardInRound_;
        heardInRound_ = false;
    }
    // Counted from now, not from when it was due: a late tick still leaves
    // the new speed its whole time.
    since_ = now;
    heard_ = false;
    line_.clear();
    overlong_ = false;
    return move;
}

SpeedHunt::Clock::duration SpeedHunt::Remaining(Clock::time_point now) const
{
    return std::max(Clock::duration::zero(), since_ + kListen - now);
}
