#include "app/WindowModule.h"

// On Windows the window is linked into mmhook.exe: the program's folder holds
// the GUI libraries in any case, and Windows always has a desktop, so a module
// loaded only for the window would save nothing.
extern "C" [[noreturn]] void mmhook_window_exec(int* argc, char** argv, const StartupOptions* options,
                                                Settings* settings);

std::string WindowModule::BesideProgram()
{
    return "mmhook.exe";
}

bool WindowModule::NotInstalled(const std::string&)
{
    return false;
}

std::string WindowModule::Exec(const std::string&, int& argc, char* argv[], const StartupOptions& options,
                               Settings& settings)
{
    mmhook_window_exec(&argc, argv, &options, &settings);
}
