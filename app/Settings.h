#pragma once

#include "app/StartupOptions.h"
#include "comm/LineSpeed.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QSettings;

// What mmhook remembers between runs, in an INI file: by default
// $XDG_CONFIG_HOME/mmhook/mmhook.conf, or ~/.config/mmhook/mmhook.conf when
// XDG_CONFIG_HOME is not set. The keys are named as the long options:
//   port=/dev/serial/by-id/usb-u-blox_GNSS-if00
//   baud=auto
//   dir=/home/pat/maps
//   go=true
// A missing key or file means the default of its option. The file is read
// once, at start; it is written only when something is chosen (Set...), one
// key at a time, so a start that changes nothing writes nothing.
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
    // The speed an automatic hunt found last; the next hunt tries it first.
    static constexpr char kFoundBaud[] = "found-baud";

    // How many seconds without a sentence make a position stale, unless
    // chosen; 0 turns the check off. At most a day.
    static constexpr int kDefaultStale = 10;
    static constexpr int kMaxStale = 24 * 60 * 60;

    // Where the settings are kept unless --settings names another file.
    [[nodiscard]] static QString DefaultPath();

    // The settings kept in the file at `path`, each at its default until Load().
    explicit Settings(QString path);

    // The file these settings are read from and written to.
    [[nodiscard]] const QString& Path() const { return path_; }

    // Reads the file. A missing one leaves every default. A file that cannot
    // be read, or a value that is not valid (checked as the command line
    // checks the option), leaves the default of what it concerns; each such
    // problem gives one line, "FILE: ...", in the list returned.
    [[nodiscard]] std::vector<std::string> Load();

    // The values read, or the defaults.
    [[nodiscard]] const std::string& Port() const { return port_; }
    [[nodiscard]] const LineSpeed& Baud() const { return baud_; }
    [[nodiscard]] const std::string& Folder() const { return folder_; }
    [[nodiscard]] bool Go() const { return go_; }
    [[nodiscard]] bool Reconnect() const { return reconnect_; }
    [[nodiscard]] bool AnyTalker() const { return anyTalker_; }
    [[nodiscard]] int Stale() const { return stale_; }
    [[nodiscard]] std::int32_t FoundBaud() const { return foundBaud_; } // 0: none yet

    // Gives every option that was not on the command line its remembered
    // value: the command line wins for the run it starts.
    void ApplyTo(StartupOptions& options) const;

    // Each Set checks its value as Load does, keeps it and writes it to the
    // file at once (creating the file and its folder if needed), leaving the
    // file's other keys as they are. False, with the reason in `problem`,
    // when the value is not valid or the file cannot be written; a file that
    // could not be read is never written over.
    bool SetPort(const std::string& port, std::string* problem = nullptr);
    bool SetBaud(const LineSpeed& baud, std::string* problem = nullptr);
    bool SetFolder(const std::string& folder, std::string* problem = nullptr);
    bool SetGo(bool on, std::string* problem = nullptr);
    bool SetReconnect(bool on, std::string* problem = nullptr);
    bool SetAnyTalker(bool on, std::string* problem = nullptr);
    bool SetStale(int seconds, std::string* problem = nullptr);
    bool SetFoundBaud(std::int32_t baud, std::string* problem = nullptr);

private:
    void LoadValues(QSettings& file, std::vector<std::string>& problems);
    [[nodiscard]] bool Write(const char* key, const std::string& text, std::string* problem) const;

    QString path_;
    std::string port_ = StartupOptions().port;
    LineSpeed baud_ = StartupOptions().baud;
    std::string folder_ = StartupOptions().folder;
    bool go_ = false;
    bool reconnect_ = false;
    bool anyTalker_ = false;
    int stale_ = kDefaultStale;
    std::int32_t foundBaud_ = 0;
};
