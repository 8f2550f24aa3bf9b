/*
 * Keeps the program's settings: defaults in memory, replaced by the keys a settings file gives and
 * then, key by key, by the options the command line gives. Load fills the fields and the set of
 * keys taken from the file, and returns every refusal as one line of text; ApplyTo is then meant
 * to copy the values the command line left open into the start options. Account reports the values
 * that came from the file, for the log. Each setter checks its value, writes only that key's line
 * through KeyFile, and changes the field only once the write worked, so memory and file agree. The
 * found speed is kept in the separate state store, with the settings file's own key read only as a
 * fallback.
 */
#include "app/Settings.h"

#include "app/KeyFile.h"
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
    // stat follows a symbolic link, so a link to a folder counts as a folder.
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The spellings of a switch people write by hand; the file itself gets
// "true" or "false".
std::optional<bool> ParseSwitch(const std::string& text)
{
    // Lower-casing first makes "Yes", "ON" and "TRUE" match too; anything outside the two lists,
    // such as "y" or an empty text, gives nothing.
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
    // On a refusal `into` keeps its value, so the default stays.
    into = *on;
    return std::nullopt;
}

Refusal StaleProblem(int seconds)
{
    // Shared by the file reader and SetStale, so both refuse the same range.
    if (seconds < 0 || seconds > Settings::kMaxStale)
        return "'" + std::to_string(seconds) + "' is not a number of seconds from 0 to "
            + std::to_string(Settings::kMaxStale);
    return std::nullopt;
}

Refusal TakeStale(const std::string& text, int& into)
{
    int seconds = 0;
    // from_chars takes no leading spaces or '+', and the end check refuses trailing text: "5s" and
    // " 5" are refused, and a number too big for int fails with result_out_of_range.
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
    // Checked before PortAddress::Parse so an empty value gets its own reason.
    if (port.empty())
        return std::string("no source is given");
    if (!PortAddress::Parse(port, &problem))
        return problem;
    return std::nullopt;
}

Refusal FolderProblem(const std::string& folder)
{
    // Unlike NamedFolderProblem, a folder chosen now must already exist: SetFolder uses this one.
    if (!IsFolder(folder))
        return "'" + folder + "' is not a folder";
    return std::nullopt;
}

// The file's folder is taken as written, there or not: it is checked at
// "Go", where it is used, so that one on a stick not mounted yet is refused
// then (8040), never replaced by another folder the map does not read.
Refusal NamedFolderProblem(const std::string& folder)
{
    if (folder.empty())
        return std::string("no folder is given");
    return std::nullopt;
}

Refusal BaudProblem(const LineSpeed& baud)
{
    std::string problem;
    // The speed is checked by parsing its own text again, so one that could not be read back from
    // the file is never written.
    if (!LineSpeed::Parse(baud.Text(), &problem))
        return problem;
    return std::nullopt;
}

// Empty when the file can be read or is not there; otherwise the system's reason.
std::string ReadProblem(const QString& path)
{
    QFile file(path);
    // A missing file is no problem here: writing creates it, and Load treats it as having no
    // settings.
    if (!file.exists() || file.open(QIODevice::ReadOnly))
        return {};
    return file.errorString().toStdString();
}

const char* Switch(bool on)
{
    return on ? "true" : "false";
}

// `refusal` must hold a reason; the result is always false, so callers can return it directly.
bool Refuse(const Refusal& refusal, std::string* problem)
{
    if (problem)
        *problem = *refusal;
    return false;
}

// The value the command line gives the option `key`, as the option is
// written there.
std::string GivenText(const StartupOptions& options, std::string_view key)
{
    // --no-window stands for the go option, so the refusal names the option that actually set it.
    if (key == Settings::kGo && options.noWindow)
        return "--no-window (it opens the port at once)";
    const std::string option = "--" + std::string(key);
    if (key == Settings::kPort)
        return option + " " + options.port;
    if (key == Settings::kBaud)
        return option + " " + options.baud.Text();
    if (key == Settings::kDir)
        return option + " " + options.folder;
    if (key == Settings::kStale)
        return option + " " + std::to_string(options.staleSeconds);
    return option;
}

} // namespace

Settings::Settings(QString path, QString statePath, KeyFile::Style style)
    : path_(std::move(path))
    , state_(std::move(statePath))
    , style_(style)
{
}

std::vector<std::string> Settings::Load(const StartupOptions& commandLine)
{
    // The state store's problems come first, whether or not the settings file exists.
    std::vector<std::string> problems = state_.Load();
    const std::string where = QDir::toNativeSeparators(path_).toStdString() + ": ";
    if (!QFile::exists(path_))
        return problems;
    // Marked unreadable until a reader accepts the file, so each early return below leaves the
    // right account.
    fileRead_ = FileRead::Unreadable;
    if (const std::string reason = ReadProblem(path_); !reason.empty()) {
        problems.push_back(where + "cannot be read (" + reason + "); the defaults are used");
        return problems;
    }
    // In the Literal style the keys are matched by KeyFile's own reader, in any letter case, and
    // QSettings never reads the file, since it would treat backslashes as escapes.
    if (style_ == KeyFile::Style::Literal) {
        QFile file(path_);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        fileRead_ = FileRead::Read;
        LoadValues(
            [&text](const char* key) -> std::optional<FileValue> {
                const std::optional<QString> value = KeyFile::LiteralValue(text, QLatin1String(key));
                if (!value)
                    return std::nullopt;
                return FileValue {value->toStdString(), std::nullopt};
            },
            commandLine, problems);
        return problems;
    }
    QSettings file(path_, QSettings::IniFormat);
    // A file that QSettings cannot parse gives no value at all, not only the keys it could read.
    if (file.status() != QSettings::NoError) {
        problems.push_back(where + "is not a settings file of lines key=value; the defaults are used");
        return problems;
    }
    fileRead_ = FileRead::Read;
    LoadValues(
        [&file](const char* key) -> std::optional<FileValue> {
            if (!file.contains(QLatin1String(key)))
                return std::nullopt;
            const QVariant value = file.value(QLatin1String(key));
            // An unquoted comma makes the INI reader split the value into a list.
            if (value.typeId() == QMetaType::QStringList)
                return FileValue {{}, "the value holds a comma; put it in double quotes"};
            return FileValue {value.toString().toStdString(), std::nullopt};
        },
        commandLine, problems);
    return problems;
}

void Settings::LoadValues(const ValueOf& valueOf, const StartupOptions& commandLine, std::vector<std::string>& problems)
{
    // Each rule turns one key's text into its field; the take functions change the field only when
    // they accept.
    struct Rule {
        const char* key;
        std::function<Refusal(const std::string&)> take;
    };
    const Rule rules[] = {
        {kPort,
         [this](const std::string& text) {
             Refusal refusal = PortProblem(text);
             if (!refusal)
                 port_ = text;
             return refusal;
         }},
        {kBaud,
         [this](const std::string& text) -> Refusal {
             std::string problem;
             const std::optional<LineSpeed> baud = LineSpeed::Parse(text, &problem);
             if (!baud)
                 return problem;
             baud_ = *baud;
             return std::nullopt;
         }},
        {kDir,
         [this](const std::string& text) {
             Refusal refusal = NamedFolderProblem(text);
             if (!refusal)
                 folder_ = text;
             return refusal;
         }},
        {kGo, [this](const std::string& text) { return TakeSwitch(text, go_); }},
        {kReconnect, [this](const std::string& text) { return TakeSwitch(text, reconnect_); }},
        {kAnyTalker, [this](const std::string& text) { return TakeSwitch(text, anyTalker_); }},
        {kStale, [this](const std::string& text) { return TakeStale(text, stale_); }},
        {kFoundBaud,
         [this](const std::string& text) -> Refusal {
             std::string problem;
             const std::optional<LineSpeed> baud = LineSpeed::ParseFixed(text, &problem);
             if (!baud)
                 return problem;
             // Kept apart from the state store's value, which FoundBaud prefers when it has one.
             oldFoundBaud_ = baud->Baud();
             return std::nullopt;
         }},
    };
    const std::string where = QDir::toNativeSeparators(path_).toStdString() + ": ";
    for (const Rule& rule : rules) {
        const std::optional<FileValue> value = valueOf(rule.key);
        // A key the file does not give is neither a problem nor taken.
        if (!value)
            continue;
        // Read before the rule runs; since a refused rule leaves its field unchanged, this is the
        // default named in the message.
        const std::string fallback = Text(rule.key);
        // A refusal from the reader, such as the comma list, wins, and the rule is not run, so the
        // field keeps its default.
        const Refusal refusal = value->refusal ? value->refusal : rule.take(value->text);
        if (!refusal)
            taken_.insert(rule.key);
        else if (commandLine.Given(rule.key))
            problems.push_back(where + rule.key + ": " + *refusal + "; " + GivenText(commandLine, rule.key)
                               + " from the command line is used");
        else
            problems.push_back(where + rule.key + ": " + *refusal + "; the default (" + fallback + ") is used");
    }
}

// The value of `key` as the file would say it.
std::string Settings::Text(std::string_view key) const
{
    if (key == kPort)
        return port_;
    if (key == kBaud)
        return baud_.Text();
    if (key == kDir)
        return folder_;
    if (key == kGo)
        return Switch(go_);
    if (key == kReconnect)
        return Switch(reconnect_);
    if (key == kAnyTalker)
        return Switch(anyTalker_);
    if (key == kStale)
        return std::to_string(stale_);
    // Every key not named above falls through to the found speed; 0 or below is written as "none".
    return oldFoundBaud_ > 0 ? std::to_string(oldFoundBaud_) : "none";
}

std::int32_t Settings::FoundBaud() const
{
    // For example the state store holding 0 and the file giving 9600 yields 9600.
    return state_.FoundBaud() > 0 ? state_.FoundBaud() : oldFoundBaud_;
}

std::string Settings::Account(const StartupOptions& options) const
{
    const std::string path = QDir::toNativeSeparators(path_).toStdString();
    if (fileRead_ == FileRead::None)
        return "no settings file " + path + ": the command line and the defaults only";
    if (fileRead_ == FileRead::Unreadable)
        return "the settings file " + path + " could not be read: the command line and the defaults only";
    std::string values;
    // The found speed is left out, and a key the command line also gives is skipped: with port and
    // stale in the file and --stale 10 given, only the port is listed.
    for (const char* key : {kPort, kBaud, kDir, kGo, kReconnect, kAnyTalker, kStale}) {
        if (taken_.contains(key) && !options.Given(key))
            values += (values.empty() ? "" : ", ") + std::string(key) + "=" + Text(key);
    }
    return "settings read from " + path + ": " + (values.empty() ? "none of its values is used" : values);
}

void Settings::ApplyTo(StartupOptions& options) const
{
    // A command-line option always wins over the file's value.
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
    // The field is only changed after the write succeeds, so a failed write leaves the previous
    // choice in memory as well as on disk.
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

// Any boolean is valid, so only the write can fail.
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
    // Goes to the state store, not the settings file.
    return state_.SetFoundBaud(baud, problem);
}

// Only the key's line changes, and a line that already says so is not
// written again, so choosing what is already chosen leaves the file untouched.
bool Settings::Write(const char* key, const std::string& text, std::string* problem) const
{
    const std::string where = QDir::toNativeSeparators(path_).toStdString() + ": ";
    // An unreadable file could not be rewritten line by line without losing what it holds, so it
    // is left alone.
    if (const std::string reason = ReadProblem(path_); !reason.empty())
        return Refuse(where + "cannot be read (" + reason + "), so it is not written over", problem);
    // Only the Escaped style is checked against QSettings; a Literal file is never parsed by it.
    if (style_ == KeyFile::Style::Escaped && QSettings(path_, QSettings::IniFormat).status() != QSettings::NoError)
        return Refuse(where + "is not a settings file of lines key=value, so it is not written over", problem);
    if (const std::optional<std::string> failure
        = KeyFile(path_, style_).Set(QLatin1String(key), QString::fromStdString(text)))
        return Refuse(where + "cannot be written (" + *failure + ")", problem);
    return true;
}
