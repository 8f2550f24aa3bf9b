#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event thread, so
// the program can end as closing its window does (port closed, files removed).
// On Windows (windows/SignalWatcherWindows.cpp) the same comes from Ctrl+C,
// Ctrl+Break and the console's closing, logging off and shutting down.
class SignalWatcher : public QObject {
    Q_OBJECT

public:
    // A file-size limit must fail a hand-off, and a log nobody reads any more
    // (standard error a pipe whose reader went away) must fail a line of the
    // log: neither may kill the program and leave a position standing.
    // Systems without such signals need nothing.
    static void KeepFailedWritesFromEnding();

    // Installs the handlers; only one watcher may exist at a time.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    // One of the watched signals arrived.
    void Received(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* notifier_ = nullptr;
};
