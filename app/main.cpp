#include "Version.h"
#include "app/SignalWatcher.h"
#include "app/StartupOptions.h"
#include "ui/Form1.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <iostream>

namespace {

constexpr int kUsageError = 2;

// Without a display Qt would print a stack of warnings and abort; say it plainly.
bool HasDisplay()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[])
{
    const StartupOptions options = StartupOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
    case StartupOptions::Action::ShowHelp:
        std::cout << StartupOptions::Usage();
        return 0;
    case StartupOptions::Action::ShowVersion:
        std::cout << "mmhook " << kMmhookVersion << "\n";
        return 0;
    case StartupOptions::Action::Fail:
        std::cerr << "mmhook: " << options.error << "\n\n" << StartupOptions::Usage();
        return kUsageError;
    case StartupOptions::Action::Run:
        break;
    }
    if (!HasDisplay()) {
        std::cerr << "mmhook: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without a window.\n";
        return 1;
    }
    // A file-size limit must fail a hand-off, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mmhook"));
    QApplication::setApplicationVersion(QString::fromLatin1(kMmhookVersion));

    Form1 window(QString::fromStdString(options.port), options.baud, options.folder);
    window.SetAcceptAnyTalker(options.anyTalker);
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::Received, &window, &QWidget::close);
    window.show();
    if (options.go)
        window.Command1_Click();
    return app.exec();
}
