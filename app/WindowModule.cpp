#include "app/WindowModule.h"

#include "Version.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string WindowModule::BesideProgram()
{
    // /proc/self/exe names the program's file itself, wherever it was started
    // from and whatever argv[0] says.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self)
        return {};
    const std::filesystem::path program(std::string(self, static_cast<std::size_t>(length)));
    // The link is already free of symbolic links, so ".." may be taken lexically.
    return (program.parent_path() / MMHOOK_WINDOW_MODULE).lexically_normal().string();
}

bool WindowModule::NotInstalled(const std::string& path)
{
    struct stat entry { };
    return !path.empty() && ::lstat(path.c_str(), &entry) != 0 && errno == ENOENT;
}

std::string WindowModule::Exec(const std::string& path, int& argc, char* argv[], const StartupOptions& options,
                               Settings& settings)
{
    if (path.empty())
        return std::string("cannot find where mmhook runs from: ") + std::strerror(errno);
    // Loaded for good: it runs until the program ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        return reason ? reason : path + " cannot be loaded";
    }
    const auto version = reinterpret_cast<VersionEntry*>(::dlsym(module, kVersionName));
    const auto exec = reinterpret_cast<ExecEntry*>(::dlsym(module, kExecName));
    if (!version || !exec)
        return path + " is not mmhook's window module";
    // Both halves share their objects' layout, which only the same build guarantees.
    if (std::strcmp(version(), kMmhookVersion) != 0)
        return path + " belongs to mmhook " + version() + ", not to " + kMmhookVersion;
    exec(&argc, argv, &options, &settings); // ends the program when the window closes
    return path + " returned instead of ending the program";
}
