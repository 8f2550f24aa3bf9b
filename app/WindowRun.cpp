#include "app/WindowRun.h"

#include "Version.h"
#include "app/ProgramEnd.h"
#include "app/Settings.h"
#include "app/SettingsChoices.h"
#include "app/SignalWatcher.h"
#include "app/SpeedHuntLog.h"
#include "app/WindowModule.h"
#include "comm/EventLog.h"
#include "comm/PortName.h"
#include "ui/Form1.h"
#include "ui/WindowPlacement.h"

#include <QApplication>
#include <QFileInfo>

#include <iostream>
#include <type_traits>

// The process ends once the window, and all it held, is gone.
void WindowRun::Exec(int& argc, char* argv[], const StartupOptions& options, Settings& settings)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mmhook"));
    QApplication::setApplicationVersion(QString::fromLatin1(kMmhookVersion));
    ProgramEnd::Now(Show(options, settings));
}

int WindowRun::Show(const StartupOptions& options, Settings& settings)
{
    SettingsChoices choices(settings); // outlives the window that keeps choices in it
    Form1 window(PortName::FromBytes(options.port), LineSpeed::kNmeaBaud, options.folder);
    window.MSComm1().SetLineSpeed(options.baud);
    window.MSComm1().SetLikelyBaud(settings.FoundBaud());
    EventLog huntEvents(std::cerr);
    const SpeedHuntLog huntLog(window.MSComm1(), settings, huntEvents);
    window.SetAcceptAnyTalker(options.anyTalker);
    window.SetReconnect(options.reconnect);
    window.SetStaleSeconds(options.staleSeconds);
    window.SetChoices(&choices);
    // No settings file yet: nothing was ever chosen in the menu.
    window.SetFirstStart(!QFileInfo::exists(settings.Path()));
    window.SetGoGiven(options.Given("go"));
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::Received, &window, &QWidget::close);
    WindowPlacement::KeepClearOfOtherCopies(window);
    window.show();
    if (options.go)
        window.Command1_Click();
    return QApplication::exec();
}

// The module's entry points, the only names it exports: the program finds
// them by name when it loads the module.

extern "C" __attribute__((visibility("default"))) const char* mmhook_window_version()
{
    return kMmhookVersion;
}

extern "C" [[noreturn]] __attribute__((visibility("default"))) void
mmhook_window_exec(int* argc, char** argv, const StartupOptions* options, Settings* settings)
{
    WindowRun::Exec(*argc, argv, *options, *settings);
}

static_assert(std::is_same_v<decltype(mmhook_window_version), WindowModule::VersionEntry>);
static_assert(std::is_same_v<decltype(mmhook_window_exec), WindowModule::ExecEntry>);
