#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// Turns UDP datagrams into lines. Most senders put whole sentences in each
// datagram, some without the last line end; a few split a sentence over two
// datagrams. A tail without a line end therefore counts as a whole line only
// when it ends in a checksum field ("*" and two hex digits); otherwise it is
// held until the same sender's next datagram, which it begins, unless that
// datagram starts a new sentence ('$' or '!'): then the tail is dropped. A
// line joined from two datagrams is passed on only if its checksum field is
// there and holds, since a datagram lost between them would join two
// sentences. So a sentence is never passed on cut short or spliced, and
// senders never mix.
class DatagramLines {
public:
    // A held tail longer than this is no sentence and is dropped; it bounds
    // what each sender may leave behind.
    static constexpr std::size_t kMaxTail = 1024;

    // Senders with a held tail at most; beyond it the oldest tails are
    // forgotten, so a flood of senders cannot grow memory.
    static constexpr std::size_t kMaxSenders = 256;

    // Adds the datagram `bytes` from `sender` (any text naming it); appends
    // every finished line, with its line end, to `out`.
    void Take(std::string_view sender, std::string_view bytes, std::string& out);

    // Forgets every held tail.
    void Reset() { tails_.clear(); }

private:
    void Hold(std::string_view sender, std::string tail);

    std::map<std::string, std::string, std::less<>> tails_;
};
