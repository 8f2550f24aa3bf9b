#pragma once

#include "tools/replay/Pacing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the user asked nmea-replay to do.
struct ReplayOptions {
    std::optional<std::string> linkPath; // --link PATH
    Pacing pacing; // --baud N, --rate N or --fast
    bool loop = false; // --loop
    std::optional<std::string> logFile; // none: the shipped sample drive
};

// The result of reading the command line.
struct ParseOutcome {
    enum class Action { Run, ShowHelp, ShowVersion, Fail };

    Action action = Action::Run;
    ReplayOptions options;
    std::string error; // for Fail: what was wrong, for the user
};

// Reads nmea-replay's command line:
//   nmea-replay [--link PATH] [--baud N | --rate N | --fast] [--loop] LOGFILE
// Options take their value as the next argument or after '='; "--" ends the options.
class OptionParser {
public:
    // Parses the arguments that follow the program name.
    static ParseOutcome Parse(const std::vector<std::string>& args);

    // The full --help text; `defaultLog` is where the sample drive is looked for.
    static std::string HelpText(const std::string& defaultLog);

    // The one-line usage summary.
    static std::string_view UsageLine();

    // Highest --baud accepted.
    static constexpr unsigned long kMaxBaud = 4'000'000;
    // Highest --rate accepted.
    static constexpr double kMaxRate = 1'000'000.0;

private:
    explicit OptionParser(const std::vector<std::string>& args);

    ParseOutcome Run();
    bool TakeArgument(const std::string& arg);
    bool TakeOption(std::string_view name, const std::optional<std::string>& inlineValue);
    bool TakeFlag(std::string_view name);
    bool TakeValue(std::string_view name, const std::string& value);
    bool SetLink(const std::string& path);
    bool TakeLogFile(const std::string& arg);
    std::optional<std::string> ValueFor(std::string_view name, const std::optional<std::string>& inlineValue);
    bool SetPacing(std::string_view name, Pacing pacing);
    bool Fail(std::string message);

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    bool optionsEnded_ = false;
    bool pacingGiven_ = false;
    ParseOutcome outcome_;
};
