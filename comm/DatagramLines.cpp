#include "comm/DatagramLines.h"

#include "pipeline/NmeaChecksum.h"

#include <cctype>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool StartsSentence(std::string_view bytes)
{
    return !bytes.empty() && (bytes.front() == '$' || bytes.front() == '!');
}

// A line made of a held tail and the next datagram's head may join two
// sentences when a datagram between them was lost:
//   $GPRMC,100001,A,4807.0 + (lost) + 74\r\n$GPGGA...
// gives "$GPRMC,100001,A,4807.074". Only a checksum that holds proves the
// two parts belong together.
bool JoinedWhole(std::string_view line)
{
    const std::size_t dollar = line.find_first_of("$!");
    return dollar != std::string_view::npos && NmeaChecksum::Check(line, dollar) == NmeaChecksum::Field::Holds;
}

bool EndsInChecksum(std::string_view line)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t n = line.size();
    return n >= 3 && line[n - 3] == '*' && hex(line[n - 2]) && hex(line[n - 1]);
}

} // namespace

void DatagramLines::Take(std::string_view sender, std::string_view bytes, std::string& out)
{
    if (bytes.empty())
        return;
    std::string held;
    if (const auto found = tails_.find(sender); found != tails_.end()) {
        if (!StartsSentence(bytes))
            held = std::move(found->second);
        tails_.erase(found);
    }
    bool joined = !held.empty();
    // Everything up to the last line end is made of whole lines.
    std::size_t lastEnd = bytes.size();
    while (lastEnd > 0 && !IsLineEnd(bytes[lastEnd - 1]))
        --lastEnd;
    if (lastEnd > 0) {
        std::size_t firstEnd = 0;
        while (!IsLineEnd(bytes[firstEnd]))
            ++firstEnd;
        held.append(bytes.substr(0, firstEnd));
        if (!joined || JoinedWhole(held))
            out += held;
        out.append(bytes.substr(firstEnd, lastEnd - firstEnd));
        held.assign(bytes.substr(lastEnd));
        joined = false;
    } else {
        held.append(bytes);
    }
    if (held.empty())
        return;
    if (EndsInChecksum(held)) {
        if (!joined || JoinedWhole(held))
            out += held + "\r\n";
        return;
    }
    Hold(sender, std::move(held));
}

void DatagramLines::Hold(std::string_view sender, std::string tail)
{
    if (tail.size() > kMaxTail)
        return;
    if (tails_.size() >= kMaxSenders)
        tails_.clear();
    tails_.emplace(std::string(sender), std::move(tail));
}
