#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The characters of the line being received, in arrival order, without its
// terminator. It lives for the whole run: closing and reopening the port leaves
// a partial line in place, so the next characters continue it.
//
// The buffer is bounded. An NMEA sentence is at most 82 characters, so a line
// that grows past kCapacity is noise (a wrong baud rate, a device babbling
// without line ends). Such a line is dropped whole rather than truncated: the
// buffer lets go of its characters, marks itself overflowed and ignores the
// rest of that line; the next line end clears the mark. A truncated sentence
// is therefore never handed on, and memory stays bounded however long the line.
class LineBuffer {
public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    // Adds one received character to the line in progress.
    void Append(char c)
    {
        if (overflowed_)
            return;
        if (text_.size() == kCapacity) {
            MarkOverflowed();
            return;
        }
        text_.push_back(c);
    }

    // The characters of the line so far; empty once the line has overflowed.
    std::string_view Text() const { return text_; }

    // True when the current line grew past kCapacity and is being dropped.
    bool Overflowed() const { return overflowed_; }

    // Starts a new line: no characters, no overflow mark.
    void Clear()
    {
        text_.clear();
        overflowed_ = false;
    }

private:
    void MarkOverflowed();

    std::string text_;
    bool overflowed_ = false;
};
