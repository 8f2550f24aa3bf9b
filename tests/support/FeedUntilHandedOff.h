#pragma once

class PseudoTerminal;
class TempFolder;

// Feeds numbered position reports to `receiver`, one every 50 polls, until
// `folder` holds a whole hand-off of one of them: a numbered $GPRMC line with
// its line end in mmfile.dat and the flag in mmfile.flg. False when none came
// within the test's guard.
[[nodiscard]] bool FeedUntilHandedOff(PseudoTerminal& receiver, const TempFolder& folder);
