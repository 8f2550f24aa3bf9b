#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Lets the program take RMC sentences from receivers that do not call
// themselves a GPS. Multi-constellation receivers send $GNRMC (or $GLRMC,
// $GARMC, $GBRMC...) instead of $GPRMC; a moving-map host that only knows
// $GPRMC gets them with the talker rewritten to "GP" and, where the sentence
// carried a valid checksum, the checksum recomputed to match.
class TalkerRewriter {
public:
    // Position of the "$" of the first RMC sentence from any talker in `line`:
    // "$", two upper-case letters or digits, "RMC".
    [[nodiscard]] static std::optional<std::size_t> FindAnyRmc(std::string_view line);

    // Copies `line` into `out` with the talker of the RMC sentence at `dollar`
    // set to "GP". A checksum field (NmeaChecksum::FieldAt) that held is
    // recomputed from the rewritten sentence; a missing one stays missing; a
    // wrong one is left as it was, so the host still rejects it.
    static void RewriteToGps(std::string_view line, std::size_t dollar, std::string& out);
};
