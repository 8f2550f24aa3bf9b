#pragma once

#include <string>
#include <string_view>

// What the lines received since the port opened say about the source, for a
// window to tell a user why nothing is handed off: nothing came yet, the text
// is not NMEA (a wrong speed), it is NMEA without RMC sentences, or its RMC
// sentences come from another talker ($GNRMC). Sees each finished line once,
// never a character; checks a checksum only while that can still teach it
// something, and stops looking once there is nothing left to learn.
class LineSurvey {
public:
    // What the lines show, from least to most.
    enum class Finding {
        Nothing, // no line yet
        NotNmea, // lines, none of them NMEA with a valid checksum
        Nmea, // NMEA with valid checksums, but no RMC sentence
        OtherRmc, // RMC sentences from a talker other than GP
        HandedOff, // a sentence was handed off
    };

    // Looks at a finished line that was not handed off (`overflowed`: it was
    // too long to keep whole). True when the finding changed.
    bool Note(std::string_view line, bool overflowed)
    {
        if (finding_ >= Finding::OtherRmc)
            return false; // nothing more to learn before a hand-off
        return Look(line, overflowed);
    }

    // A line was handed off. True when the finding changed.
    bool NoteHandOff()
    {
        if (finding_ == Finding::HandedOff)
            return false;
        finding_ = Finding::HandedOff;
        return true;
    }

    // Forgets every line: the port opened again, or another source.
    void Reset();

    // What the lines seen since the last Reset show.
    [[nodiscard]] Finding What() const { return finding_; }

    // The talker of the last RMC sentence from another talker ("GN"), once
    // the finding is OtherRmc.
    [[nodiscard]] const std::string& OtherTalker() const { return otherTalker_; }

private:
    bool Look(std::string_view line, bool overflowed);
    bool Raise(Finding finding);

    Finding finding_ = Finding::Nothing;
    int invalidLines_ = 0;
    std::string otherTalker_;
};
