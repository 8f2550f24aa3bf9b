#pragma once

#include "comm/DevicePath.h"
#include "comm/LineSpeed.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The command line: where the sentences come from, how fast, where the
// hand-off files go, and whether to start reading at once. With no arguments
// (and no settings file) the program opens DevicePath::Default() (/dev/ttyUSB0
// on Linux, COM1 on Windows) at 4800 baud when "Go" is pressed and writes in the current folder. Options given here win
// over the remembered settings for the run they start (see Settings).
class StartupOptions {
public:
    enum class Action { Run, ShowHelp, ShowVersion, ListPorts, Fail };

    // Reads `arguments` (without the program name). Checks the form of every
    // value, not the file system: whether --dir is a folder is for its user.
    [[nodiscard]] static StartupOptions Parse(const std::vector<std::string>& arguments);

    // The usage text printed by --help.
    [[nodiscard]] static std::string Usage();

    Action action = Action::Run;
    std::string error; // what was wrong, when action is Fail
    std::string port = DevicePath::Default();
    LineSpeed baud = LineSpeed::Fixed(LineSpeed::kNmeaBaud);
    std::string folder = ".";
    bool go = false;
    bool noWindow = false; // run as a service: no window, no display, the log on standard error
    bool anyTalker = false;
    bool reconnect = false;
    int staleSeconds = 10; // a source quiet this long no longer leaves its position standing; 0: never
    std::string settingsFile; // --settings; empty for the usual file

    // True when the long option `name` ("port", "baud", ...) was on the command line.
    [[nodiscard]] bool Given(std::string_view name) const { return given_.contains(std::string(name)); }

    // Makes a relative hand-off folder ("." by default) the absolute folder it
    // names now, so that the folder the program started with is the one whose
    // path is followed, as any --dir's is, when the working folder is renamed
    // later. Left as it is where the working folder cannot be told.
    void AnchorFolder();

private:
    static std::optional<std::string> Expand(std::vector<std::string>& words);
    static std::optional<std::string> ExpandOption(std::vector<std::string>& words, std::size_t& at);
    void Take(const std::string& name, const std::string& value);
    void TakeValue(const std::string& name, const std::string& value);
    void TakePort(const std::string& value);
    void TakeBaud(const std::string& value);
    void TakeStale(const std::string& value);
    void Answer(Action answer);
    void Fail(std::string message);

    std::set<std::string> given_;
};
