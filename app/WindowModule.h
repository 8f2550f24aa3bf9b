#pragma once

#include <string>

class Settings;
class StartupOptions;

// Loads the window's module (mmhook-window.so) and runs the window from it.
// The module is found beside the program, by the path the build and the
// install both keep between the two, never through the environment, so no
// one can slip another in.
class WindowModule {
public:
    // What the module exports, by these names.
    static constexpr char kVersionName[] = "mmhook_window_version";
    static constexpr char kExecName[] = "mmhook_window_exec";
    using VersionEntry = const char*();
    using ExecEntry = void(int* argc, char** argv, const StartupOptions* options, Settings* settings);

    // The module that belongs to the running program; "" when the program
    // cannot tell where it runs from.
    [[nodiscard]] static std::string BesideProgram();

    // True when nothing at all stands at `path`: the module was never
    // installed (the window-less package), rather than installed and broken.
    [[nodiscard]] static bool NotInstalled(const std::string& path);

    // Loads the module at `path` and runs the window, which ends the program
    // when it closes. Returns only when the module is missing, broken or of
    // another version of mmhook: with the reason.
    [[nodiscard]] static std::string Exec(const std::string& path, int& argc, char* argv[],
                                          const StartupOptions& options, Settings& settings);
};
