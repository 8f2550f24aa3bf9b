/*
 * Returns fixed fragments of the --help text for this system, each whole lines ending in a
 * newline. The fragments are indented to sit under the option text they follow.
 */
#include "app/SystemHelp.h"

std::string SystemHelp::SerialPortForm()
{
    return "                   a serial device, best by its /dev/serial/by-id/... link\n";
}

std::string SystemHelp::StateFile()
{
    return "                 remembered, in $XDG_STATE_HOME/mmhook/state\n"
           "                 (~/.local/state/mmhook/state), and tried first the next time\n";
}

std::string SystemHelp::SettingsFile()
{
    // The trailing comma leaves the sentence unfinished here.
    return "$XDG_CONFIG_HOME/mmhook/mmhook.conf (~/.config/mmhook/mmhook.conf by default),\n"
           "with lines such as port=/dev/ttyACM0, baud=auto, dir=/home/pat/maps, go=true,\n";
}

std::string SystemHelp::Closing()
{
    // The statuses 1 and 2 named here match kNoWindow and kUsageError in main.
    return "SIGINT, SIGTERM and SIGHUP close the program as closing its window does.\n"
           "Exit status: 0 on a normal end or after one of those signals; 1 without a\n"
           "graphical display (never with --no-window); 2 for a bad option or value or\n"
           "an unusable hand-off folder (with --no-window also one another mmhook\n"
           "holds); 3 with --no-window when the port cannot be opened, or is lost, and\n"
           "nothing waits for it (no --reconnect, or a failure that does not mend\n"
           "itself, such as a refused permission). The manual page,\n"
           "mmhook(1), lists the error numbers and what to check when nothing appears.\n";
}
