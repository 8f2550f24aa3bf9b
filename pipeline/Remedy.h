#pragma once

#include "pipeline/Voice.h"

#include <string>

// The changes the program's advice asks for, each named as its reader makes
// it: an option on the command line, a menu item in the window. Both
// wordings live here side by side, so that one is never changed without the
// other. Each is a clause that can follow a colon or "and".
class Remedy {
public:
    // Hand off in another folder.
    [[nodiscard]] static std::string OtherFolder(Voice voice);

    // Read the receiver through gpsd on this computer.
    [[nodiscard]] static std::string ReadThroughGpsd(Voice voice);

    // Give the receiver's serial port.
    [[nodiscard]] static std::string ReceiverPort(Voice voice);

    // Where a source, serial or network, is chosen; fits in brackets.
    [[nodiscard]] static std::string WhereSourcesAre(Voice voice);

    // See every serial port this machine has.
    [[nodiscard]] static std::string AllPorts(Voice voice);

    // Set the serial line's speed, or have it found.
    [[nodiscard]] static std::string Speed(Voice voice);

    // Open a source that went away again once it is back, or have that done by itself.
    [[nodiscard]] static std::string Reopen(Voice voice);

    // Hand off RMC sentences of other talkers ($GNRMC) too.
    [[nodiscard]] static std::string AnyTalker(Voice voice);

private:
    // How a serial port is given on this system's command line, with an example.
    [[nodiscard]] static std::string PortOnCommandLine();
};
