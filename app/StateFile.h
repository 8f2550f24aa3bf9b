#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// What mmhook keeps between runs that nobody chose: the speed the automatic
// hunt found last, which the next hunt tries first. It is state, not a
// setting, so it has a file of its own, apart from the settings file the user
// writes and chooses in: $XDG_STATE_HOME/mmhook/state by default
// (~/.local/state/mmhook/state), one line
//   found-baud=38400
// Losing it costs only a longer hunt, so it may be deleted at any time.
class StateFile {
public:
    static constexpr char kFoundBaud[] = "found-baud";

    // The state kept in the file at `path`; with an empty path, only for the
    // run.
    explicit StateFile(QString path);

    // The file, or empty.
    [[nodiscard]] const QString& Path() const { return path_; }

    // Reads the file; a missing one holds nothing. A value that is not valid
    // is ignored, with one line, "FILE: ...", in the list returned.
    [[nodiscard]] std::vector<std::string> Load();

    // The speed found last; 0 when none was.
    [[nodiscard]] std::int32_t FoundBaud() const { return foundBaud_; }

    // Keeps `baud` as the speed found, writing the file (and its folder) at
    // once unless it already holds it. False, with the reason in `problem`,
    // for a speed that is not valid or a file that cannot be written.
    bool SetFoundBaud(std::int32_t baud, std::string* problem = nullptr);

private:
    QString path_;
    std::int32_t foundBaud_ = 0;
};
