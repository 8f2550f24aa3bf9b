#include "app/Settings.h"

#include "comm/PortAddress.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QVariant>

#include <charconv>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace {

// What reading one key's text gives: nothing when the value was taken, or why
// it was refused.
using Refusal = std::optional<std::string>;

bool IsFolder(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The spellings of a switch people write by hand; the file itself gets
// "true" or "false".
std::optional<bool> ParseSwitch(const std::string& text)
{
    const QString word = QString::fromStdString(text).toLower();
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (word == QLatin1String(yes))
            return true;
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (word == QLatin1String(no))
            return false;
    }
    return std::nullopt;
}

Refusal TakeSwitch(const std::string& text, bool& into)
{
    const std::optional<bool> on = ParseSwitch(text);
    if (!on)
        return "'" + text + "' is neither true nor false";
    into = *on;
    return std::nullopt;
}

Refusal StaleProblem(int seconds)
{
    if (seconds < 0 || seconds > Settings::kMaxStale)
        return "'" + std::to_string(seconds) + "' is not a number of seconds from 0 to "
            + std::to_string(Settings::kMaxStale);
    return std::nullopt;
}

Refusal TakeStale(const std::string& text, int& into)
{
    int seconds = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (status != std::errc() || end != text.data() + text.size())
        return "'" + text + "' is not a number of seconds from 0 to " + std::to_string(Settings::kMaxStale);
    if (Refusal refusal = StaleProblem(seconds))
        return refusal;
    into = seconds;
    return std::nullopt;
}

Refusal PortProblem(const std::string& port)
{
    std::string problem;
    if (port.empty())
        return std::string("no source is given");
    if (!PortAddress::Parse(port, &problem))
        return problem;
    return std::nullopt;
}

Refusal FolderProblem(const std::string& folder)
{
    if (!IsFolder(folder))
        return "'" + folder + "' is not a folder";
    return std::nullopt;
}

Refusal BaudProblem(const LineSpeed& baud)
{
    std::string problem;
    if (!LineSpeed::Parse(baud.Text(), &problem))
        return problem;
    return std::nullopt;
}

// Empty when the file can be read or is not there; otherwise the system's reason.
std::string ReadProblem(const QString& path)
{
    QFile file(path);
    if (!file.exists() || file.open(QIODevice::ReadOnly))
        return {};
    return file.errorString().toStdString();
}

const char* Switch(bool on)
{
    return on ? "true" : "false";
}

bool Refuse(const Refusal& refusal, std::string* problem)
{
    if (problem)
        *problem = *refusal;
    return false;
}

} // namespace

QString Settings::DefaultPath()
{
    // XDG_CONFIG_HOME counts only as an absolute path, as desktops expect; a relative one is ignored.
    const QString configHome = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString base
        = !configHome.isEmpty() && QDir::isAbsolutePath(configHome) ? configHome : QDir::homePath() + "/.config";
    return base + QStringLiteral("/mmhook/mmhook.conf");
}

Settings::Settings(QString path)
    : path_(std::move(path))
{
}

std::vector<std::string> Settings::Load()
{
    std::vector<std::string> problems;
    const std::string where = path_.toStdString() + ": ";
    if (const std::string reason = ReadProblem(path_); !reason.empty()) {
        problems.push_back(where + "cannot be read (" + reason + "); the defaults are used");
        return problems;
    }
    QSettings file(path_, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        problems.push_back(where + "is not a settings file of lines key=value; the defaults are used");
        return problems;
    }
    LoadValues(file, problems);
    return problems;
}

void Settings::LoadValues(QSettings& file, std::vector<std::string>& problems)
{
    struct Rule {
        const char* key;
        std::function<Refusal(const std::string&)> take;
        std::string fallback; // the default, as the file would say it
    };
    const Rule rules[] = {
        {kPort,
         [this](const std::string& text) {
             Refusal refusal = PortProblem(text);
             if (!refusal)
                 port_ = text;
             return refusal;
         },
         port_},
        {kBaud,
         [this](const std::string& text) -> Refusal {
             std::string problem;
             const std::optional<LineSpeed> baud = LineSpeed::Parse(text, &problem);
             if (!baud)
                 return problem;
             baud_ = *baud;
             return std::nullopt;
         },
         baud_.Text()},
        {kDir,
         [this](const std::string& text) {
             Refusal refusal = FolderProblem(text);
             if (!refusal)
                 folder_ = text;
             return refusal;
         },
         folder_},
        {kGo, [this](const std::string& text) { return TakeSwitch(text, go_); }, Switch(go_)},
        {kReconnect, [this](const std::string& text) { return TakeSwitch(text, reconnect_); }, Switch(reconnect_)},
        {kAnyTalker, [this](const std::string& text) { return TakeSwitch(text, anyTalker_); }, Switch(anyTalker_)},
        {kStale, [this](const std::string& text) { return TakeStale(text, stale_); }, std::to_string(stale_)},
        {kFoundBaud,
         [this](const std::string& text) -> Refusal {
             std::string problem;
             const std::optional<LineSpeed> baud = LineSpeed::ParseFixed(text, &problem);
             if (!baud)
                 return problem;
             foundBaud_ = baud->Baud();
             return std::nullopt;
         },
         "none"},
    };
    const std::string where = path_.toStdString() + ": ";
    for (const Rule& rule : rules) {
        const QString key = QLatin1String(rule.key);
        if (!file.contains(key))
            continue;
        const QVariant value = file.value(key);
        // An unquoted comma makes the INI reader split the value into a list.
        const Refusal refusal = value.typeId() == QMetaType::QStringList
            ? Refusal("the value holds a comma; put it in double quotes")
            : rule.take(value.toString().toStdString());
        if (refusal)
            problems.push_back(where + rule.key + ": " + *refusal + "; the default (" + rule.fallback + ") is used");
    }
}

void Settings::ApplyTo(StartupOptions& options) const
{
    if (!options.Given(kPort))
        options.port = port_;
    if (!options.Given(kBaud))
        options.baud = baud_;
    if (!options.Given(kDir))
        options.folder = folder_;
    if (!options.Given(kGo))
        options.go = go_;
    if (!options.Given(kReconnect))
        options.reconnect = reconnect_;
    if (!options.Given(kAnyTalker))
        options.anyTalker = anyTalker_;
    if (!options.Given(kStale))
        options.staleSeconds = stale_;
}

bool Settings::SetPort(const std::string& port, std::string* problem)
{
    if (const Refusal refusal = PortProblem(port))
        return Refuse(refusal, problem);
    if (!Write(kPort, port, problem))
        return false;
    port_ = port;
    return true;
}

bool Settings::SetBaud(const LineSpeed& baud, std::string* problem)
{
    if (const Refusal refusal = BaudProblem(baud))
        return Refuse(refusal, problem);
    if (!Write(kBaud, baud.Text(), problem))
        return false;
    baud_ = baud;
    return true;
}

bool Settings::SetFolder(const std::string& folder, std::string* problem)
{
    if (const Refusal refusal = FolderProblem(folder))
        return Refuse(refusal, problem);
    if (!Write(kDir, folder, problem))
        return false;
    folder_ = folder;
    return true;
}

bool Settings::SetGo(bool on, std::string* problem)
{
    if (!Write(kGo, Switch(on), problem))
        return false;
    go_ = on;
    return true;
}

bool Settings::SetReconnect(bool on, std::string* problem)
{
    if (!Write(kReconnect, Switch(on), problem))
        return false;
    reconnect_ = on;
    return true;
}

bool Settings::SetAnyTalker(bool on, std::string* problem)
{
    if (!Write(kAnyTalker, Switch(on), problem))
        return false;
    anyTalker_ = on;
    return true;
}

bool Settings::SetStale(int seconds, std::string* problem)
{
    if (const Refusal refusal = StaleProblem(seconds))
        return Refuse(refusal, problem);
    if (!Write(kStale, std::to_string(seconds), problem))
        return false;
    stale_ = seconds;
    return true;
}

bool Settings::SetFoundBaud(std::int32_t baud, std::string* problem)
{
    std::string reason;
    if (!LineSpeed::ParseFixed(std::to_string(baud), &reason))
        return Refuse(reason, problem);
    if (!Write(kFoundBaud, std::to_string(baud), problem))
        return false;
    foundBaud_ = baud;
    return true;
}

// A value the file already holds is not written again, so choosing what is
// already chosen leaves the file untouched.
bool Settings::Write(const char* key, const std::string& text, std::string* problem) const
{
    const std::string where = path_.toStdString() + ": ";
    if (const std::string reason = ReadProblem(path_); !reason.empty())
        return Refuse(where + "cannot be read (" + reason + "), so it is not written over", problem);
    QSettings file(path_, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return Refuse(where + "is not a settings file of lines key=value, so it is not written over", problem);
    const QString name = QLatin1String(key);
    const QString value = QString::fromStdString(text);
    const QVariant held = file.value(name);
    if (held.typeId() == QMetaType::QString && held.toString() == value)
        return true;
    file.setValue(name, value);
    file.sync();
    if (file.status() != QSettings::NoError)
        return Refuse(where + "cannot be written", problem);
    return true;
}
