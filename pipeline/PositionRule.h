#pragma once

#include <cstdint>
#include <optional>

// Whether a position may stand in the hand-off files: a moving map takes
// mmfile.dat as where the vehicle is now, so a position stands only while
// every fact that makes it true holds. Whoever keeps the files asks this at
// every event that touches one of the facts and removes them the moment it
// says no; the pipeline asks it before handing off a sentence that repeats
// the one before.
class PositionRule {
public:
    // Everything that bears on whether the position stands.
    struct Facts {
        bool portOpen = false; // the source is open: not closed, waited for or connecting
        bool claimHeld = false; // this program holds the folder the path leads to
        bool writtenWhole = false; // the last hand-off wrote mmfile.dat and mmfile.flg whole
        // Since the position last changed (a sentence that differs from the
        // one before it arrived); none when no position came since "Go".
        std::optional<std::int64_t> sinceFreshMs;
        int staleMs = 0; // how long a position stays current; 0: for ever
    };

    // True when the position may stand: all of the facts hold.
    [[nodiscard]] static bool Stands(const Facts& facts);

    // True when the position came fresh less than the stale time ago.
    [[nodiscard]] static bool Current(const Facts& facts);
};
