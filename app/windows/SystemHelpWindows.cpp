#include "app/SystemHelp.h"

std::string SystemHelp::SerialPortForm()
{
    return "                   a COM port, such as COM3 (see --list-ports)\n";
}

std::string SystemHelp::StateFile()
{
    return "                 remembered, in %LOCALAPPDATA%\\mmhook\\state, and tried first\n"
           "                 the next time\n";
}

std::string SystemHelp::SettingsFile()
{
    return "%APPDATA%\\mmhook\\mmhook.ini, with lines such as port=COM3, baud=auto,\n"
           "dir=C:\\Maps, go=true,\n";
}

// Qt's programs are told of logging off through their windows; --no-window
// keeps a hidden one for that, so the session's end reaches both.
std::string SystemHelp::Closing()
{
    return "Ctrl+C, Ctrl+Break, closing the console, logging off and shutting down close\n"
           "the program as closing its window does.\n"
           "Exit status: 0 on a normal end or after one of those; 2 for a bad option or\n"
           "value or an unusable hand-off folder (with --no-window also one another\n"
           "mmhook holds); 3 with --no-window when the port cannot be opened, or is lost,\n"
           "and nothing waits for it (no --reconnect, or a failure that does not mend\n"
           "itself). README.txt, beside mmhook.exe, says where to start.\n";
}
