#pragma once

#include "app/StartupOptions.h"

class Settings;

// mmhook with its window: the part of the program that needs the GUI
// libraries. It is built as a module of its own (mmhook-window.so) that the
// program loads only when a window is wanted, so that a run without one maps
// none of them.
class WindowRun {
public:
    // Opens the window with the port, folder and rules of `options` and runs
    // it until it is closed or a signal ends it, then ends the process with
    // the exit status. `argc` and `argv` are the program's own.
    [[noreturn]] static void Exec(int& argc, char* argv[], const StartupOptions& options, Settings& settings);

private:
    // The window, from its opening to its end: the exit status.
    [[nodiscard]] static int Show(const StartupOptions& options, Settings& settings);
};
