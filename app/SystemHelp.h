#pragma once

#include <string>

// The parts of --help that differ from system to system: how a serial port
// is named, where the files go, what closes the program, and where to read
// more. Each is whole lines of the usage text, ending in a newline.
class SystemHelp {
public:
    // After "--port SOURCE  where the sentences come from (default ...):".
    [[nodiscard]] static std::string SerialPortForm();

    // Where the speed --baud auto found is remembered, after "remembered,".
    [[nodiscard]] static std::string StateFile();

    // The settings file and a few of its lines, after "Settings: what the
    // command line does not give comes from the settings file,".
    [[nodiscard]] static std::string SettingsFile();

    // What closes the program, the exit status, and where to read more.
    [[nodiscard]] static std::string Closing();
};
