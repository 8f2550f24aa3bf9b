#pragma once

#include <string>

// Where the program's words go when it has no window to show them: standard
// output and standard error. On Linux they are there from the start. On
// Windows mmhook.exe is a GUI program, so that a double-click opens its window
// alone; started from a console it writes to that console
// (windows/ConsoleWindows.cpp).
class Console {
public:
    // Connects standard output and standard error, where they lead nowhere,
    // to the console the program was started from, if there is one. Called
    // first thing; a stream already led somewhere (a file, a pipe) stays.
    static void Attach();

    // Tells `message` (whole lines, an error that ends the start) where the
    // user sees it: standard error, or on Windows, when it leads nowhere
    // (started by a double-click or from a shortcut), a message box.
    static void TellStartError(const std::string& message);

    // Gives the console back as the program found it; the program ends next.
    static void Release();
};
