/*
 * Picks each piece of advice's wording by the reader's Voice: a right-click menu path for the
 * window, an option for the command line. Each method here is one comparison with Voice::Window.
 */
#include "pipeline/Remedy.h"

// In the window every change is made in its context menu, which a right
// click opens; the texts name the way there item by item.

std::string Remedy::OtherFolder(Voice voice)
{
    return voice == Voice::Window ? "choose another folder: right-click, Hand-off folder…"
                                  : "choose another folder with --dir";
}

std::string Remedy::ReadThroughGpsd(Voice voice)
{
    return voice == Voice::Window ? "choose gpsd on this computer: right-click, Source" : "use --port gpsd://localhost";
}

std::string Remedy::ReceiverPort(Voice voice)
{
    // The command-line wording is built from PortOnCommandLine, which comes per system, so only
    // this remedy's text changes with the platform.
    return voice == Voice::Window ? "choose the receiver's port: right-click, Source"
                                  : PortOnCommandLine() + " (see --list-ports)";
}

std::string Remedy::WhereSourcesAre(Voice voice)
{
    // Kept to a few words, since it must fit in brackets.
    return voice == Voice::Window ? "right-click, Source" : "see --port";
}

std::string Remedy::AllPorts(Voice voice)
{
    return voice == Voice::Window ? "right-click, Source lists them all" : "mmhook --list-ports shows them all";
}

std::string Remedy::Speed(Voice voice)
{
    return voice == Voice::Window ? "right-click, Speed: Automatic finds it" : "--baud sets it, --baud auto finds it";
}

std::string Remedy::Reopen(Voice voice)
{
    // Both wordings offer two ways, joined by "or": reopen by hand once the source is back, or
    // have it reopened by itself.
    return voice == Voice::Window
        ? "press \"Go\" once it is back, or right-click, Reconnect by itself to have it opened again by itself"
        : "start again once it is back, or with --reconnect to have it opened again by itself";
}

std::string Remedy::AnyTalker(Voice voice)
{
    return voice == Voice::Window ? "right-click, Hand off other talkers" : "--any-talker hands those off";
}
