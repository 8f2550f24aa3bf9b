#include "comm/EventLog.h"

#include "comm/LogWriter.h"

#include <QDateTime>

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

// The program's standard error, whose reader may fall behind.
LogWriter& StandardError()
{
    // Never destroyed: its thread may hang in a write until the process ends.
    static LogWriter& writer = *new LogWriter(STDERR_FILENO, &EventLog::DroppedNote);
    return writer;
}

// The system's clock, unless a test gives one.
std::function<std::time_t()> ClockOr(std::function<std::time_t()> clock)
{
    return clock ? std::move(clock) : [] { return std::time(nullptr); };
}

} // namespace

EventLog::EventLog(std::ostream& out, std::function<std::time_t()> clock)
    : out_(&out == &std::cerr ? nullptr : &out)
    , writer_(&out == &std::cerr ? &StandardError() : nullptr)
    , clock_(ClockOr(std::move(clock)))
{
}

EventLog::EventLog(LogWriter& writer, std::function<std::time_t()> clock)
    : writer_(&writer)
    , clock_(ClockOr(std::move(clock)))
{
}

void EventLog::Write(int number, const QString& port, const QString& text)
{
    std::string line = Line(clock_(), number, port, text);
    if (writer_) {
        writer_->Write(std::move(line));
        return;
    }
    // One write per line, flushed, so lines from a dying process are not lost
    // and never interleave with another writer's. A line the reader can no
    // longer take is dropped: the log never stops the program.
    *out_ << line << std::flush;
    out_->clear();
}

void EventLog::FinishStandardError(std::chrono::milliseconds patience)
{
    StandardError().Finish(patience);
}

std::string EventLog::DroppedNote(std::size_t count)
{
    const QString text = count == 1 ? QStringLiteral("1 log line was dropped")
                                    : QStringLiteral("%1 log lines were dropped").arg(count);
    return Line(std::time(nullptr), 0, QStringLiteral("mmhook"),
                text + QStringLiteral(": standard error was not being read"));
}

std::string EventLog::Line(std::time_t when, int number, const QString& port, const QString& text)
{
    QString line = TimeStamp(when);
    if (number != 0)
        line += QStringLiteral(" error %1").arg(number);
    line += QLatin1Char(' ') + port + QStringLiteral(": ") + text.simplified() + QLatin1Char('\n');
    return line.toLocal8Bit().toStdString();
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
