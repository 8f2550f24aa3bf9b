#pragma once

#include <QObject>
#include <QString>

class CommPort;
class EventLog;
class Settings;

// Says in the event log (standard error) what the automatic speed hunt of a port
// does, in a few lines per hunt rather than one per speed, and remembers the
// speed it finds in the state file so that the next hunt tries it first.
class SpeedHuntLog : public QObject {
    Q_OBJECT

public:
    // Follows the hunts of `port`, writing to `log` and keeping the speed found through `settings`.
    SpeedHuntLog(CommPort& port, Settings& settings, EventLog& log, QObject* parent = nullptr);

private:
    void OnHunting(int baud, bool heard);
    void OnRoundEnded(bool heard);
    void OnLocked(int baud);
    void Say(const QString& text);

    CommPort& port_;
    Settings& settings_;
    EventLog& log_;
    bool hunting_ = false; // a hunt has been announced and has not locked yet
    bool roundReported_ = false; // its first vain round has been told
};
