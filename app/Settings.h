#pragma once

#include "app/KeyFile.h"
#include "app/StartupOptions.h"
#include "app/StateFile.h"
#include "comm/LineSpeed.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

// What the user chose to keep between runs, in an INI file: by default
// $XDG_CONFIG_HOME/mmhook/mmhook.conf, or ~/.config/mmhook/mmhook.conf when
// XDG_CONFIG_HOME is not set. The keys are named as the long options:
//   port=/dev/serial/by-id/usb-u-blox_GNSS-if00
//   baud=auto
//   dir=/home/pat/maps
//   go=true
// A missing key or file means the default of its option. The file is read
// once, at start; it is written only when something is chosen (Set...), and
// then only the line of the key chosen, so a start that changes nothing
// writes nothing and a file written by hand keeps its comments and order.
// What a run finds out by itself (the speed an automatic hunt found) is no
// choice: it goes to the state file (StateFile), never to this one.
class Settings {
public:
    // The keys.
    static constexpr char kPort[] = "port";
    static constexpr char kBaud[] = "baud";
    static constexpr char kDir[] = "dir";
    static constexpr char kGo[] = "go";
    static constexpr char kReconnect[] = "reconnect";
    static constexpr char kAnyTalker[] = "any-talker";
    static constexpr char kStale[] = "stale";
    // Where earlier versions kept the speed an automatic hunt found. It is
    // still read, for as long as the state file holds no speed, and never
    // written.
    static constexpr char kFoundBaud[] = "found-baud";

    // How many seconds without a sentence make a position stale, unless
    // chosen; 0 turns the check off. At most a day.
    static constexpr int kDefaultStale = 10;
    static constexpr int kMaxStale = 24 * 60 * 60;

    // Where the settings are kept unless --settings names another file.
    [[nodiscard]] static QString DefaultPath();

    // Where the state is kept: $XDG_STATE_HOME/mmhook/state, or
    // ~/.local/state/mmhook/state when XDG_STATE_HOME is not set.
    [[nodiscard]] static QString DefaultStatePath();

    // How the system's own programs write values in such a file: on Linux
    // as QSettings reads them, on Windows every character as itself
    // (dir=C:\Maps), as Windows reads INI files.
    [[nodiscard]] static KeyFile::Style FileStyle();

    // The settings kept in the file at `path`, each at its default until
    // Load(), and the state kept in the file at `statePath` (with none, the
    // speed found is kept for the run only). The file's values are read and
    // written in `style`.
    explicit Settings(QString path, QString statePath = {}, KeyFile::Style style = FileStyle());

    // The file these settings are read from and written to.
    [[nodiscard]] const QString& Path() const { return path_; }

    // Reads the file and the state file. A missing one leaves every default.
    // A file that cannot be read, or a value that is not valid (checked as the
    // command line checks the option), leaves the default of what it
    // concerns; each such problem gives one line, "FILE: ...", in the list
    // returned, which says what is used instead: the option on `commandLine`
    // where it gives one, else the default. The folder is taken as written,
    // whether it is there or not: "Go" checks it.
    [[nodiscard]] std::vector<std::string> Load(const StartupOptions& commandLine = StartupOptions());

    // The values read, or the defaults.
    [[nodiscard]] const std::string& Port() const { return port_; }
    [[nodiscard]] const LineSpeed& Baud() const { return baud_; }
    [[nodiscard]] const std::string& Folder() const { return folder_; }
    [[nodiscard]] bool Go() const { return go_; }
    [[nodiscard]] bool Reconnect() const { return reconnect_; }
    [[nodiscard]] bool AnyTalker() const { return anyTalker_; }
    [[nodiscard]] int Stale() const { return stale_; }
    // The speed the automatic hunt found last (from the state file); 0: none yet.
    [[nodiscard]] std::int32_t FoundBaud() const;

    // Gives every option that was not on the command line its remembered
    // value: the command line wins for the run it starts.
    void ApplyTo(StartupOptions& options) const;

    // One line for a log that says where the settings of a run with `options`
    // came from: the file read and each value taken from it, or that there
    // was none to read.
    [[nodiscard]] std::string Account(const StartupOptions& options) const;

    // Each Set checks its value as Load does, keeps it and writes it to the
    // file at once (creating the file and its folder if needed), changing the
    // key's line alone. False, with the reason in `problem`, when the value is
    // not valid or the file cannot be written; a file that could not be read
    // is never written over. SetFoundBaud writes the state file instead.
    bool SetPort(const std::string& port, std::string* problem = nullptr);
    bool SetBaud(const LineSpeed& baud, std::string* problem = nullptr);
    bool SetFolder(const std::string& folder, std::string* problem = nullptr);
    bool SetGo(bool on, std::string* problem = nullptr);
    bool SetReconnect(bool on, std::string* problem = nullptr);
    bool SetAnyTalker(bool on, std::string* problem = nullptr);
    bool SetStale(int seconds, std::string* problem = nullptr);
    bool SetFoundBaud(std::int32_t baud, std::string* problem = nullptr);

private:
    enum class FileRead { None, Read, Unreadable };

    // What the file gives a key: nothing when it gives none, else its text,
    // or why the text cannot be taken.
    struct FileValue {
        std::string text;
        std::optional<std::string> refusal;
    };
    using ValueOf = std::function<std::optional<FileValue>(const char* key)>;

    void LoadValues(const ValueOf& valueOf, const StartupOptions& commandLine, std::vector<std::string>& problems);
    [[nodiscard]] std::string Text(std::string_view key) const;
    [[nodiscard]] bool Write(const char* key, const std::string& text, std::string* problem) const;

    QString path_;
    StateFile state_;
    KeyFile::Style style_;
    FileRead fileRead_ = FileRead::None;
    std::set<std::string, std::less<>> taken_; // the keys whose values came from the file
    std::string port_ = StartupOptions().port;
    LineSpeed baud_ = StartupOptions().baud;
    std::string folder_ = StartupOptions().folder;
    bool go_ = false;
    bool reconnect_ = false;
    bool anyTalker_ = false;
    int stale_ = kDefaultStale;
    std::int32_t oldFoundBaud_ = 0; // found-baud in the settings file
};
