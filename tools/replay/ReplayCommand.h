#pragma once

#include <string>
#include <vector>

struct ReplayOptions;

// The nmea-replay program: reads the command line, sets up the port and
// runs the replay. Messages go to standard error, the port path to standard output.
class ReplayCommand {
public:
    // Runs nmea-replay with the arguments after the program name; returns the exit status.
    static int run(const std::vector<std::string>& args);

    // Exit status for a replay that ended normally or by a stop signal.
    static constexpr int exitOk = 0;
    // Exit status when the port or its link could not be set up.
    static constexpr int exitSetupFailed = 1;
    // Exit status for bad options or an unusable log.
    static constexpr int exitBadInput = 2;

private:
    static int replay(const ReplayOptions& options);
    static std::string chooseLog(const ReplayOptions& options);
    static void announcePort(const std::string& path);
    static int usageError(const std::string& message);
};
