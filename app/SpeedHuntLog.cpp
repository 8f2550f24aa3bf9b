#include "app/SpeedHuntLog.h"

#include "app/Settings.h"
#include "comm/CommPort.h"
#include "comm/EventLog.h"

#include <string>

SpeedHuntLog::SpeedHuntLog(CommPort& port, Settings& settings, EventLog& log, QObject* parent)
    : QObject(parent)
    , port_(port)
    , settings_(settings)
    , log_(log)
{
    connect(&port_, &CommPort::SpeedHunting, this, &SpeedHuntLog::OnHunting);
    connect(&port_, &CommPort::SpeedHuntRoundEnded, this, &SpeedHuntLog::OnRoundEnded);
    connect(&port_, &CommPort::SpeedLocked, this, &SpeedHuntLog::OnLocked);
}

// A hunt that goes on after a reopen (Stop and Go, a reconnect) is the same
// hunt to the reader: it is announced once, until it locks.
void SpeedHuntLog::OnHunting(int baud, bool /*heard*/)
{
    if (hunting_)
        return;
    hunting_ = true;
    roundReported_ = false;
    Say(QStringLiteral("looking for the line speed, starting at %1 baud").arg(baud));
}

// Hunting goes on for as long as the port is open; saying so after every
// round would fill the log of a receiver that stays switched off.
void SpeedHuntLog::OnRoundEnded(bool heard)
{
    if (roundReported_)
        return;
    roundReported_ = true;
    Say(heard ? QStringLiteral("Receiving bytes that are not NMEA: wrong speed? No speed gave NMEA yet; still trying")
              : QStringLiteral("nothing received at any speed yet; still trying"));
}

// A state file that already holds the speed is not written again.
void SpeedHuntLog::OnLocked(int baud)
{
    hunting_ = false;
    Say(QStringLiteral("NMEA found at %1 baud").arg(baud));
    std::string problem;
    if (!settings_.SetFoundBaud(baud, &problem))
        Say(QStringLiteral("the speed found could not be kept: %1").arg(QString::fromStdString(problem)));
}

void SpeedHuntLog::Say(const QString& text)
{
    log_.Write(0, port_.PortName(), text);
}
