/*
 * Keeps the last speed the automatic hunt found, read from an INI-format file and written back
 * through KeyFile. Load and SetFoundBaud both judge the value with LineSpeed::ParseFixed.
 * SetFoundBaud changes the value held in memory only after any write succeeds. An empty path keeps
 * the speed for the run only.
 */
#include "app/StateFile.h"

#include "app/KeyFile.h"
#include "comm/LineSpeed.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <optional>

StateFile::StateFile(QString path)
    : path_(std::move(path))
{
}

std::vector<std::string> StateFile::Load()
{
    // A missing path or file leaves foundBaud_ at 0, the mark for no speed found.
    if (path_.isEmpty() || !QFile::exists(path_))
        return {};
    const QSettings file(path_, QSettings::IniFormat);
    const QString key = QLatin1String(kFoundBaud);
    if (!file.contains(key))
        return {};
    const std::string text = file.value(key).toString().toStdString();
    std::string problem;
    if (const std::optional<LineSpeed> baud = LineSpeed::ParseFixed(text, &problem)) {
        foundBaud_ = baud->Baud();
        return {};
    }
    // The speed is left unchanged, and the whole line is returned for the caller to report.
    return {QDir::toNativeSeparators(path_).toStdString() + ": " + kFoundBaud + ": " + problem + "; it is ignored"};
}

bool StateFile::SetFoundBaud(std::int32_t baud, std::string* problem)
{
    std::string reason;
    // The number is turned back into text so that the one parser rules on both stored and new
    // speeds.
    if (!LineSpeed::ParseFixed(std::to_string(baud), &reason)) {
        if (problem)
            *problem = reason;
        return false;
    }
    if (!path_.isEmpty()) {
        if (const std::optional<std::string> failure
            = KeyFile(path_).Set(QLatin1String(kFoundBaud), QString::number(baud))) {
            if (problem)
                *problem = QDir::toNativeSeparators(path_).toStdString() + ": cannot be written (" + *failure + ")";
            return false;
        }
    }
    foundBaud_ = baud;
    return true;
}
