/*
 * Replays what a source sent through the same line cutting the program uses. Took passes each byte
 * to Take, which grows partial_ until a CR or LF calls Finish; for a datagram, EndDatagram decides
 * what its unterminated tail becomes. Finish asks HandoffForm, and RewrittenForm for other
 * talkers, which form the line would be handed off as. Note then records when each form was last
 * sent and whether it counts as fresh. Delay and Seen adjust those records, and the lookups read
 * them.
 */
#include "tests/reliability/support/SentLines.h"

#include "comm/DatagramLines.h"
#include "pipeline/LineBuffer.h"
#include "pipeline/NmeaChecksum.h"

#include <cctype>

namespace {

constexpr std::string_view kGps = "$GPRMC";
constexpr std::string_view kGnss = "$GNRMC";

bool StartsSentence(std::string_view bytes)
{
    return !bytes.empty() && (bytes.front() == '$' || bytes.front() == '!');
}

bool EndsInChecksum(std::string_view line)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t n = line.size();
    // True for a tail such as "*4A": a star and then two hex digits as the last three characters.
    // A line shorter than three never qualifies.
    return n >= 3 && line[n - 3] == '*' && hex(line[n - 2]) && hex(line[n - 1]);
}

} // namespace

SentLines::SentLines(bool anyTalker)
    : anyTalker_(anyTalker)
{
}

void SentLines::Took(std::string_view bytes, Clock::time_point at, bool datagram)
{
    // A datagram that opens a sentence first discards any tail held from the one before, so
    // joined_ below comes out false for it.
    if (datagram && StartsSentence(bytes))
        ClearPartial();
    // Set only when this datagram's bytes continue a tail held from an earlier one.
    joined_ = datagram && !partial_.empty();
    for (const char c : bytes)
        Take(c, at);
    if (datagram)
        EndDatagram(at);
}

void SentLines::Take(char c, Clock::time_point at)
{
    if (c == '\r' || c == '\n') {
        Finish(at);
    } else if (partial_.size() < LineBuffer::kCapacity) {
        partial_ += c;
    } else {
        overflowed_ = true;
    }
}

// What a datagram leaves without a line end is held for the next one, unless
// it ends in a checksum field, or is too long to be a sentence's head.
void SentLines::EndDatagram(Clock::time_point at)
{
    if (EndsInChecksum(partial_))
        Finish(at);
    else if (partial_.size() > DatagramLines::kMaxTail)
        ClearPartial();
}

void SentLines::Finish(Clock::time_point at)
{
    if (!overflowed_) {
        if (const std::optional<std::string> form = HandoffForm(partial_))
            Note(*form, partial_, at);
    }
    ClearPartial();
}

void SentLines::ClearPartial()
{
    partial_.clear();
    overflowed_ = false;
    joined_ = false;
}

std::optional<std::string> SentLines::HandoffForm(std::string_view line) const
{
    if (joined_) {
        // A line joined across datagrams counts only if the checksum from its first '$' or '!'
        // holds; an absent checksum is not enough here.
        const std::size_t first = line.find_first_of("$!");
        if (first == std::string_view::npos || NmeaChecksum::Check(line, first) != NmeaChecksum::Field::Holds)
            return std::nullopt;
    }
    const std::size_t at = line.find(kGps);
    if (at != std::string_view::npos)
        return NmeaChecksum::Check(line, at) == NmeaChecksum::Field::Wrong ? std::nullopt
                                                                           : std::optional<std::string>(line);
    return anyTalker_ ? RewrittenForm(line) : std::nullopt;
}

// The run sends other talkers only as whole lines: "$GNRMC,...", with a
// checksum or without.
std::optional<std::string> SentLines::RewrittenForm(std::string_view line) const
{
    if (!line.starts_with(kGnss))
        return std::nullopt;
    const std::string_view rest = line.substr(kGnss.size());
    switch (NmeaChecksum::Check(line, 0)) {
    case NmeaChecksum::Field::Holds:
        // A holding checksum leaves "*hh" as the last three characters of rest. These are cut off,
        // and "GPRMC" plus the rest goes to Frame for a new checksum: "$GNRMC,1*xx" gives
        // Frame("GPRMC,1").
        return NmeaChecksum::Frame(std::string(kGps.substr(1)) += rest.substr(0, rest.size() - 3));
    case NmeaChecksum::Field::Absent:
        return std::string(kGps) += rest;
    default:
        return std::nullopt;
    }
}

void SentLines::Note(const std::string& form, std::string_view line, Clock::time_point at)
{
    // The line is fresh unless the program was already seen to hand off this very form. A changed
    // form also resets confirmed_, so its repeats count as fresh until Seen confirms it.
    const bool fresh = !(confirmed_ && form == lastForm_);
    if (form != lastForm_) {
        lastForm_ = form;
        confirmed_ = false;
    }
    sent_[form] = at;
    lastHandoff_ = at;
    lastLine_.assign(line);
    if (fresh)
        lastFresh_ = at;
}

void SentLines::Delay(Clock::time_point from, Clock::time_point to)
{
    const auto later = [&](Clock::time_point& when) {
        // The range is half-open: a time exactly at `from` moves to `to`, and one already at `to`
        // stays.
        if (when >= from && when < to)
            when = to;
    };
    for (auto& [form, when] : sent_)
        later(when);
    if (lastFresh_)
        later(*lastFresh_);
    if (lastHandoff_)
        later(*lastHandoff_);
}

void SentLines::Seen(std::string_view form)
{
    if (form == lastForm_)
        confirmed_ = true;
}

std::optional<SentLines::Clock::time_point> SentLines::LastSent(std::string_view form) const
{
    const auto found = sent_.find(form);
    return found == sent_.end() ? std::nullopt : std::optional<Clock::time_point>(found->second);
}
