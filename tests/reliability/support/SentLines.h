#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What a source sent, cut into lines as the program cuts them (a carriage
// return or a line feed ends one; a line longer than the program keeps is
// noise), and which of them it hands off, in the form it hands them off:
// every line holding "$GPRMC" whose checksum is absent or holds and, with
// any talker taken, a "$GNRMC" line rewritten to "$GPRMC" with its checksum
// made anew. Over UDP a line that spans two datagrams counts only with a
// checksum that holds, a held tail is dropped by a datagram that starts a
// sentence, and one too long to hold is dropped.
//
// It also knows, as far as can be known from outside, when the last fresh
// position went out: a hand-off that differs from the one before it. The
// program may miss a line (one sent while it was not reading), so a line
// counts as a repeat only when the program was seen to hand off the one it
// repeats; otherwise it counts as fresh, which only ever gives the program
// more time.
class SentLines {
public:
    using Clock = std::chrono::steady_clock;

    explicit SentLines(bool anyTalker);

    // `bytes` went out at `at`; `datagram`: they were one UDP datagram.
    void Took(std::string_view bytes, Clock::time_point at, bool datagram);

    // The stream began afresh (a new device or connection): a line in
    // progress is gone.
    void Restart() { ClearPartial(); }

    // Lines sent between `from` and `to`, while the program was stopped,
    // reached it at `to`: they count from then.
    void Delay(Clock::time_point from, Clock::time_point to);

    // A new program runs: it has handed nothing off yet.
    void ProgramStarted() { confirmed_ = false; }

    // The program was seen to have handed off `form`.
    void Seen(std::string_view form);

    // When a line handed off as `form` was last sent; nothing if never.
    std::optional<Clock::time_point> LastSent(std::string_view form) const;

    // When the last fresh position was sent; nothing before the first.
    std::optional<Clock::time_point> LastFresh() const { return lastFresh_; }

    // When the last line that is handed off was sent; nothing before the first.
    std::optional<Clock::time_point> LastHandoff() const { return lastHandoff_; }

    // The last line sent that is handed off, as sent: what a frozen receiver repeats.
    const std::string& LastHandoffLine() const { return lastLine_; }

private:
    void Take(char c, Clock::time_point at);
    void EndDatagram(Clock::time_point at);
    void Finish(Clock::time_point at);
    void ClearPartial();
    std::optional<std::string> HandoffForm(std::string_view line) const;
    std::optional<std::string> RewrittenForm(std::string_view line) const;
    void Note(const std::string& form, std::string_view line, Clock::time_point at);

    bool anyTalker_;
    std::string partial_;
    bool overflowed_ = false;
    bool joined_ = false; // the line in progress began in an earlier datagram
    std::map<std::string, Clock::time_point, std::less<>> sent_; // hand-off form: when last sent
    std::string lastForm_;
    bool confirmed_ = false; // the program was seen to hand off lastForm_
    std::string lastLine_;
    std::optional<Clock::time_point> lastFresh_;
    std::optional<Clock::time_point> lastHandoff_;
};
