#include "Version.h"
#include "app/Console.h"
#include "app/DisplayProbe.h"
#include "app/ServiceRun.h"
#include "app/Settings.h"
#include "app/SignalWatcher.h"
#include "app/StartupOptions.h"
#include "app/WindowModule.h"
#include "comm/PortCatalog.h"
#include "pipeline/HandoffFiles.h"

#include <QFile>

#include <cstdlib>
#include <iostream>
#include <optional>

namespace {

constexpr int kNoWindow = 1; // no display, or no window module
constexpr int kUsageError = 2;

// One line with the reason and a pointer to the help, so the reason stays
// in sight.
[[nodiscard]] int UsageError(const std::string& message)
{
    Console::TellStartError("mmhook: " + message + "\nTry 'mmhook --help'.\n");
    return kUsageError;
}

// Everything that ends the program before the settings are needed: help,
// version, the port list, and a bad option or value. Nothing means: go on.
[[nodiscard]] std::optional<int> AnswerAtOnce(const StartupOptions& options)
{
    switch (options.action) {
    case StartupOptions::Action::ShowHelp:
        std::cout << StartupOptions::Usage();
        return 0;
    case StartupOptions::Action::ShowVersion:
        std::cout << "mmhook " << kMmhookVersion << "\n";
        return 0;
    case StartupOptions::Action::ListPorts:
        std::cout << PortCatalog::Listing(PortCatalog::Available());
        return 0;
    case StartupOptions::Action::Fail:
        return UsageError(options.error);
    case StartupOptions::Action::Run:
        break;
    }
    return std::nullopt;
}

// The settings file and the state file, read once. Their problems are told
// here, once a run; the values the settings hold fill what the command line
// left out. The hand-off folder is settled here, as the folder it names at
// start.
[[nodiscard]] Settings LoadSettings(StartupOptions& options)
{
    Settings settings(options.settingsFile.empty() ? Settings::DefaultPath()
                                                   : QFile::decodeName(QByteArray::fromStdString(options.settingsFile)),
                      Settings::DefaultStatePath());
    for (const std::string& problem : settings.Load(options))
        std::cerr << "mmhook: " << problem << '\n';
    settings.ApplyTo(options);
    options.AnchorFolder();
    return settings;
}

// The window-less package holds no window module: one line says which package
// brings it, before a missing display would send the user looking for a
// screen. False when the module is there (or broken, which loading it tells).
[[nodiscard]] bool SaidWindowNotInstalled()
{
    const std::string module = WindowModule::BesideProgram();
    if (!WindowModule::NotInstalled(module))
        return false;
    std::cerr << "mmhook: this mmhook has no window (" << module
              << " is not installed): install the package mmhook for it, or run it with --no-window.\n";
    return true;
}

// The hand-off folder named by --dir is checked here, where it is about to be
// used, so a mistyped or unwritable one stops the program before a window
// opens; the message says what to change. The
// folder the program merely starts in is checked at "Go". Nothing means: go on
// and open the window.
[[nodiscard]] std::optional<int> AnswerWithoutWindow(const StartupOptions& options)
{
    if (options.Given("dir")) {
        if (const std::optional<std::string> problem = HandoffFiles(options.folder).FolderProblem())
            return UsageError(*problem);
    }
    if (!options.noWindow && SaidWindowNotInstalled())
        return kNoWindow;
    // Without a display, or with one that does not answer, Qt would print a
    // stack of warnings and abort; say it plainly. The way offered is
    // --no-window, never an offscreen platform: that would draw a window
    // nobody sees, and its boxes would wait for a click that cannot come.
    if (!options.noWindow && !DisplayProbe::Found()) {
        std::cerr << "mmhook: no graphical display found (DISPLAY and WAYLAND_DISPLAY name none that answers).\n"
                     "Run it without a window with --no-window, or start it in a desktop session: from its "
                     "applications menu (mmhook), or from a terminal there.\n";
        return kNoWindow;
    }
    return std::nullopt;
}

// Standard error carries the program's event log and nothing else in normal
// running: Qt's own chatter (a platform without some window feature, a
// missing runtime folder) is dropped unless the user asks for it through
// QT_LOGGING_RULES. Critical and fatal messages always pass.
void KeepStandardErrorForTheLog()
{
    static const QtMessageHandler qtHandler = qInstallMessageHandler(nullptr);
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        return;
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            qtHandler(type, context, message);
    });
}

// The window comes from its own module, so that a run without one never
// loads the GUI libraries. Once the window runs, the program ends with it.
[[nodiscard]] int RunWindow(int& argc, char* argv[], const StartupOptions& options, Settings& settings)
{
    const std::string problem = WindowModule::Exec(WindowModule::BesideProgram(), argc, argv, options, settings);
    std::cerr << "mmhook: the window cannot be opened: " << problem
              << "\nReinstall mmhook, or run it without a window (--no-window).\n";
    return kNoWindow;
}

} // namespace

int main(int argc, char* argv[])
{
    Console::Attach();
    std::atexit(&Console::Release);
    StartupOptions options = StartupOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const std::optional<int> status = AnswerAtOnce(options))
        return *status;
    Settings settings = LoadSettings(options);
    if (const std::optional<int> status = AnswerWithoutWindow(options))
        return *status;
    SignalWatcher::KeepFailedWritesFromEnding();
    KeepStandardErrorForTheLog();
    if (options.noWindow)
        ServiceRun::Exec(argc, argv, options, settings); // the program ends there
    return RunWindow(argc, argv, options, settings);
}
