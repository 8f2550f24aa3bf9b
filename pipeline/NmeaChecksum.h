#pragma once

#include <optional>
#include <string>
#include <string_view>

// The NMEA 0183 checksum and the framing it belongs to:
//   $GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A
// The two hex digits after "*" are the XOR of every byte between "$" and "*".
class NmeaChecksum {
public:
    // The checksum of `body`, the bytes between "$" and "*".
    [[nodiscard]] static unsigned char Of(std::string_view body);

    // `sum` as the two upper-case hex digits a sentence carries.
    [[nodiscard]] static std::string Hex(unsigned char sum);

    // A whole sentence from its body: "$", the body, "*" and the checksum; no line end.
    [[nodiscard]] static std::string Frame(std::string_view body);

    // The checksum stated by the two hex digits (either case) after the "*"
    // at `star` in `line`; nothing if there are not two hex digits there.
    [[nodiscard]] static std::optional<unsigned char> Stated(std::string_view line, std::size_t star);

    // True when `sentence` is exactly "$body*hh" and hh is the body's checksum.
    [[nodiscard]] static bool IsValid(std::string_view sentence);

    // Where the checksum field of the sentence whose "$" is at `dollar` in
    // `line` is (its "*"): the first "*" with two hex digits after which the
    // sentence has no more fields, that is no "," before the line ends or
    // another sentence starts ("$" or "!"). Bytes after those digits that
    // start no field are not the sentence's. Nothing if there is no such "*".
    [[nodiscard]] static std::optional<std::size_t> FieldAt(std::string_view line, std::size_t dollar);

    // What the checksum field (FieldAt) of the sentence whose "$" is at
    // `dollar` in `line` says.
    enum class Field {
        Absent, // the sentence has no checksum field
        Holds, // the digits are the checksum of the bytes between "$" and "*"
        Wrong, // they are not: bytes were lost or changed on the way
    };
    [[nodiscard]] static Field Check(std::string_view line, std::size_t dollar);
};
