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
    // it until it is closed or a signal ends it; returns the exit status.
    // `argc` and `argv` are the program's own, and must outlive the call.
    [[nodiscard]] static int Exec(int& argc, char* argv[], const StartupOptions& options, Settings& settings);
};
