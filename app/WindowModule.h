#pragma once

#include <optional>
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
    using ExecEntry = int(int* argc, char** argv, const StartupOptions* options, Settings* settings);

    // The module that belongs to the running program; "" when the program
    // cannot tell where it runs from.
    [[nodiscard]] static std::string BesideProgram();

    // Loads the module at `path` and runs the window to its end: its exit
    // status. Nothing, with the reason in `problem`, when the module is
    // missing, broken or of another version of mmhook.
    [[nodiscard]] static std::optional<int> Exec(const std::string& path, int& argc, char* argv[],
                                                 const StartupOptions& options, Settings& settings,
                                                 std::string* problem);
};
