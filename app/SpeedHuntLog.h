#pragma once

#include <QObject>
#include <QString>

#include <ostream>

class CommPort;
class Settings;

// Says on a stream (standard error) what the automatic speed hunt of a port
// does, in a few lines per hunt rather than one per speed, and remembers the
// speed it finds in the settings so that the next hunt tries it first.
class SpeedHuntLog : public QObject {
    Q_OBJECT

public:
    // Follows the hunts of `port`, writing to `out` and keeping the speed found in `settings`.
    SpeedHuntLog(CommPort& port, Settings& settings, std::ostream& out, QObject* parent = nullptr);

private:
    void OnHunting(int baud, bool heard);
    void OnRoundEnded(bool heard);
    void OnLocked(int baud);
    void Say(const QString& text);

    CommPort& port_;
    Settings& settings_;
    std::ostream& out_;
    bool hunting_ = false; // a hunt has been announced and has not locked yet
    bool roundReported_ = false; // its first vain round has been told
};
