#pragma once

#include <string>
#include <string_view>

// NMEA 0183 sentence framing: "$", the body, "*" and a checksum.
class NmeaSentence {
public:
    // The checksum of `body` (the text between "$" and "*"): the XOR of its bytes, as two uppercase hex digits.
    static std::string checksum(std::string_view body);

    // A whole sentence from its body, without a line end.
    static std::string make(std::string_view body);

    // Whether `sentence` has the form "$body*hh" with the right checksum.
    static bool hasValidChecksum(std::string_view sentence);
};
