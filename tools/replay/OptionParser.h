#pragma once

#include "tools/replay/Endpoint.h"
#include "tools/replay/Pacing.h"

#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the user asked nmea-replay to do.
struct ReplayOptions {
    std::optional<std::string> linkPath; // --link PATH
    std::optional<Endpoint> tcp; // --tcp [HOST:]PORT: serve TCP clients instead of a pseudo-terminal
    std::optional<Endpoint> udp; // --udp HOST:PORT: send datagrams instead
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
//   nmea-replay [--link PATH | --tcp [HOST:]PORT | --udp HOST:PORT]
//               [--baud N | --rate N | --fast] [--loop] LOGFILE
// Options take their value as the next argument or after '='; "--" ends the
// options. getopt_long reads them, in the order given: the first mistake, or
// --help or --version, decides.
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
    // getopt_long's codes for the long options; above any character, so an
    // unknown short option is never taken for one of them.
    enum Code { kLink = 256, kBaud, kRate, kFast, kLoop, kHelp, kVersion, kTcp, kUdp };
    static constexpr option kLongOptions[] = {
        {"link", required_argument, nullptr, kLink}, {"baud", required_argument, nullptr, kBaud},
        {"rate", required_argument, nullptr, kRate}, {"fast", no_argument, nullptr, kFast},
        {"loop", no_argument, nullptr, kLoop},       {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion}, {"tcp", required_argument, nullptr, kTcp},
        {"udp", required_argument, nullptr, kUdp},   {nullptr, 0, nullptr, 0},
    };

    explicit OptionParser(const std::vector<std::string>& args);

    ParseOutcome Run();
    bool TakeCode(int code, const std::string& word);
    bool Refuse(const std::string& word);
    static std::string NameOf(int code);
    bool TakeValue(std::string_view name, const std::string& value);
    bool SetLink(const std::string& path);
    bool SetOutput(int code, const std::string& value);
    bool CheckCombination();
    bool TakeLogFile(const std::string& arg);
    bool SetPacing(std::string_view name, Pacing pacing);
    bool Fail(std::string message);

    const std::vector<std::string>& args_;
    bool pacingGiven_ = false;
    std::string outputGiven_; // the option that chose where the replay goes, if any
    ParseOutcome outcome_;
};
