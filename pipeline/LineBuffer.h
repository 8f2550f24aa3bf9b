#pragma once

#include <cstddef>
#include <memory>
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
//
// Append runs once per received character, so the storage is allocated once
// and the common case is one comparison and one store. The characters are
// stored as char8_t, a type that aliases nothing else: a store of one does
// not make the compiler read the buffer's size, or the component's own
// counters, from memory again for the next character.
class LineBuffer {
public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    LineBuffer()
        : data_(new char8_t[kCapacity])
    {
    }

    // Adds one received character to the line in progress.
    void Append(char c)
    {
        if (size_ < kCapacity)
            data_[size_++] = static_cast<char8_t>(c);
        else
            MarkOverflowed();
    }

    // The characters of the line so far; empty once the line has overflowed.
    [[nodiscard]] std::string_view Text() const
    {
        return Overflowed() ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data_.get()), size_);
    }

    // True when the current line grew past kCapacity and is being dropped.
    [[nodiscard]] bool Overflowed() const { return size_ == kOverflowed; }

    // Starts a new line: no characters, no overflow mark.
    void Clear() { size_ = 0; }

private:
    // A size no line can have: the mark of an overflowed line.
    static constexpr std::size_t kOverflowed = kCapacity + 1;

    void MarkOverflowed() { size_ = kOverflowed; }

    std::unique_ptr<char8_t[]> data_;
    std::size_t size_ = 0;
};
