#pragma once

#include "pipeline/Module3.h"
#include "pipeline/ReceiveSource.h"

// Turns the serial component's receive notifications into lines: one character
// is taken per notification; a carriage return or a line feed, each on its own,
// ends the line and passes it to the pipeline.
class LineAssembler {
public:
    // An assembler feeding `pipeline`.
    explicit LineAssembler(Module3& pipeline)
        : pipeline_(pipeline)
    {
    }

    // Handles one notification of `source` (a ReceiveSource): acts only on
    // "characters received" with characters waiting, and then takes exactly
    // one of them (the read length is 1; should it be higher, every character
    // taken still goes through the same rule).
    //
    // A template only for speed: it runs once per received character, and
    // given the component's own notification (CommPort::Notification) its
    // three calls and Take compile, with the component's loop of
    // notifications, into one loop over the bytes received.
    template <typename Source> void OnComm(Source& source)
    {
        if (source.CommEvent() != ReceiveSource::kEventReceive)
            return;
        if (source.InBufferCount() == 0)
            return;
        for (const char c : source.Input())
            Take(c);
    }

    // Handles one received character. CR LF, the usual NMEA line end, gives the
    // sentence and then an empty line, which the pipeline drops.
    void Take(char c)
    {
        if (c == kCarriageReturn || c == kLineFeed)
            pipeline_.ProcessLine();
        else
            pipeline_.Line().Append(c);
    }

private:
    static constexpr char kCarriageReturn = '\r';
    static constexpr char kLineFeed = '\n';

    Module3& pipeline_;
};
