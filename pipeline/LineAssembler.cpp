#include "LineAssembler.h"

#include "Module3.h"
#include "ReceiveSource.h"

namespace {
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
} // namespace

void LineAssembler::OnComm(ReceiveSource& source)
{
    if (source.CommEvent() != ReceiveSource::kEventReceive)
        return;
    if (source.InBufferCount() == 0)
        return;
    // The read length is 1, so this is one character; should it be set higher,
    // every character taken still goes through the same rule.
    for (const char c : source.Input())
        Take(c);
}

// CR LF, the usual NMEA line end, gives the sentence and then an empty line,
// which the pipeline drops.
void LineAssembler::Take(char c)
{
    if (c == kCarriageReturn || c == kLineFeed)
        pipeline_.ProcessLine();
    else
        pipeline_.Line().Append(c);
}
