#include "comm/EventLog.h"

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

QString EventLog::TimeStamp(std::time_t when)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long hours = std::labs(offsetMinutes) / 60;
    const long minutes = std::labs(offsetMinutes) % 60;
    return QStringLiteral("%1%2%3:%4")
        .arg(QString::fromLatin1(text))
        .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}
