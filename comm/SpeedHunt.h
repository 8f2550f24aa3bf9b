#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds the speed a serial receiver talks at: listens at one usual speed
// after another until a line with a valid NMEA checksum arrives, and locks on
// that speed. Until the lock nothing received goes on but that one line, so
// what a wrong speed makes of the receiver's bytes never reaches the hand-off;
// from the lock on every byte goes on unchanged.
//
// The hunt only decides: its owner sets the device's speed to Baud() at the
// start and after every move, and calls Tick() when Remaining() has passed.
class SpeedHunt {
public:
    using Clock = std::chrono::steady_clock;

    // The speeds tried, in this order: the NMEA 0183 speed, then those
    // receivers commonly ship with, then the rest of the standard ones.
    static constexpr std::array<std::int32_t, 6> kUsualSpeeds {4800, 9600, 38400, 115200, 19200, 57600};

    // How long each speed is listened at. A receiver that talks once a second
    // starts a burst of sentences at most a second after the speed changed;
    // its first whole sentence has arrived 0.2 s later even at 4800 baud.
    // Two and a half seconds leave room for a late second and one sentence
    // lost to the change, and keep the speed changes below one a second.
    static constexpr std::chrono::milliseconds kListen {2500};

    // Lines longer than this cannot be a receiver's sentence (NMEA allows 82
    // characters); they are skipped, which bounds what a hunt holds.
    static constexpr std::size_t kMaxLine = 1024;

    // What a move to the next speed tells.
    struct Move {
        std::int32_t baud = 0; // the speed listened at from now on
        bool heard = false; // whether the speed left behind received any byte
        bool roundEnded = false; // every speed has been tried once more, in vain
        bool heardInRound = false; // whether any byte came in the round that ended
    };

    // A hunt starting now at `likely` when that is a speed (the one found last
    // time: tried first, not trusted), then at the usual speeds.
    SpeedHunt(std::int32_t likely, Clock::time_point now);

    // The speed to listen at now.
    [[nodiscard]] std::int32_t Baud() const { return order_[current_]; }

    // True once a valid sentence has come: Baud() stays from then on.
    [[nodiscard]] bool Locked() const { return locked_; }

    // The speeds in the order they are tried, round after round.
    [[nodiscard]] const std::vector<std::int32_t>& Order() const { return order_; }

    // Takes bytes received at Baud() and appends to `out` what may go on:
    // before the lock only the line that locks (with its line end), and
    // everything after it.
    void Feed(std::string_view bytes, std::string& out);

    // Moves to the next speed once the current one has been listened at for
    // kListen; nothing when it is not time yet or the hunt has locked. A
    // partly received line is dropped with the speed it came at.
    [[nodiscard]] std::optional<Move> Tick(Clock::time_point now);

    // How long until Tick() moves on; zero when it is due.
    [[nodiscard]] Clock::duration Remaining(Clock::time_point now) const;

private:
    void TakeLine(char end, std::string_view rest, std::string& out);

    std::vector<std::int32_t> order_;
    std::size_t current_ = 0;
    Clock::time_point since_;
    std::string line_;
    bool overlong_ = false;
    bool heard_ = false;
    bool heardInRound_ = false;
    bool locked_ = false;
};
