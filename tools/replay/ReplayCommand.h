#pragma once

#include <string>
#include <vector>

struct ReplayOptions;

// The nmea-replay program: reads the command line, sets up the port and
// runs the replay. Messages go to standard error, the port path to standard output.
class ReplayCommand {
public:
    // Runs nmea-replay with the arguments after the program name; returns the exit status.
    static int Run(const std::vector<std::string>& args);

    // Exit status for a replay that ended normally or by a stop signal.
    static constexpr int kExitOk = 0;
    // Exit status when the port or its link could not be set up.
    static constexpr int kExitSetupFailed = 1;
    // Exit status for bad options or an unusable log.
    static constexpr int kExitBadInput = 2;

private:
    static int Replay(const ReplayOptions& options);
    static int ReplayToNetwork(const ReplayOptions& options, const std::vector<std::string>& lines);
    static std::string ChooseLog(const ReplayOptions& options);
    static void AnnouncePort(const std::string& path);
    static int UsageError(const std::string& message);
};
