#pragma once

// Who reads what the program advises, and so how a change is named: on the
// command line (standard error, a run without a window) by the option that
// makes it, in the window by the menu item that does.
enum class Voice {
    CommandLine,
    Window,
};
