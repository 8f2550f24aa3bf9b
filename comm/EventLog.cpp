#include "comm/EventLog.h"

#include <QDateTime>

#include <cstdlib>

EventLog::EventLog(std::ostream& out, std::function<std::time_t()> clock)
    : out_(out)
    , clock_(clock ? std::move(clock) : [] { return std::time(nullptr); })
{
}

void EventLog::Write(int number, const QString& port, const QString& text)
{
    QString line = TimeStamp(clock_());
    if (number != 0)
        line += QStringLiteral(" error %1").arg(number);
    line += QLatin1Char(' ') + port + QStringLiteral(": ") + text.simplified() + QLatin1Char('\n');
    // One write per line, flushed, so lines from a dying process are not lost
    // and never interleave with another writer's. A line the reader can no
    // longer take (a pipe whose reader went away) is dropped: the log never
    // stops the program.
    out_ << line.toLocal8Bit().toStdString() << std::flush;
    out_.clear();
}

// Qt's local time, so that the same code gives the zone's offset on every
// system (the C library's tm_gmtoff is not everywhere).
QString EventLog::TimeStamp(std::time_t when)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when));
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int hours = std::abs(offsetMinutes) / 60;
    const int minutes = std::abs(offsetMinutes) % 60;
    return QStringLiteral("%1%2%3:%4")
        .arg(local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")))
        .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}
