#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the event thread, so
// the program can end as closing its window does (port closed, files removed).
class SignalWatcher : public QObject {
    Q_OBJECT

public:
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
