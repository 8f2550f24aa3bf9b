#include "Version.h"
#include "app/DisplayProbe.h"
#include "app/SignalWatcher.h"
#include "app/StartupOptions.h"
#include "comm/PortCatalog.h"
#include "comm/PortName.h"
#include "pipeline/HandoffFiles.h"
#include "ui/Form1.h"

#include <QApplication>

#include <csignal>
#include <iostream>
#include <optional>

namespace {

constexpr int kNoDisplay = 1;
constexpr int kUsageError = 2;

[[nodiscard]] int UsageError(const std::string& message)
{
    std::cerr << "mmhook: " << message << "\n\n" << StartupOptions::Usage();
    return kUsageError;
}

// Everything that ends the program before a window is needed: help, version,
// the port list, and a bad option or value. The hand-off folder is checked
// here, where it is about to be used, so a mistyped or unwritable --dir stops
// the program before a window opens; the message says what to change, so no
// usage text follows it. Nothing means: go on and open the window.
[[nodiscard]] std::optional<int> AnswerWithoutWindow(const StartupOptions& options)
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
    if (const std::optional<std::string> problem = HandoffFiles(options.folder).FolderProblem()) {
        std::cerr << "mmhook: " << *problem << "\n";
        return kUsageError;
    }
    // Without a display, or with one that does not answer, Qt would print a
    // stack of warnings and abort; say it plainly.
    if (!DisplayProbe::Found()) {
        std::cerr << "mmhook: no graphical display found (DISPLAY and WAYLAND_DISPLAY name none that answers).\n"
                     "Start it from a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without a window.\n";
        return kNoDisplay;
    }
    return std::nullopt;
}

[[nodiscard]] int RunWindow(int argc, char* argv[], const StartupOptions& options)
{
    // A file-size limit must fail a hand-off, not kill the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mmhook"));
    QApplication::setApplicationVersion(QString::fromLatin1(kMmhookVersion));

    Form1 window(PortName::FromBytes(options.port), options.baud, options.folder);
    window.SetAcceptAnyTalker(options.anyTalker);
    window.SetReconnect(options.reconnect);
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::Received, &window, &QWidget::close);
    window.show();
    if (options.go)
        window.Command1_Click();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    const StartupOptions options = StartupOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const std::optional<int> status = AnswerWithoutWindow(options))
        return *status;
    return RunWindow(argc, argv, options);
}
