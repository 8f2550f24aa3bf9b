#pragma once

#include "tools/kit/ChildProcess.h"

#include <string>
#include <vector>

// The tools as the tests run them: nmea-replay and nmea-sample-gen from the
// build, their output captured.
class ToolProcess {
public:
    // What starts `executable` with `args`.
    static ChildProcess::Request Request(const std::string& executable, const std::vector<std::string>& args);

    // Starts nmea-replay with `args`.
    static ChildProcess Replay(const std::vector<std::string>& args);

    // Runs nmea-replay with `args` to its end (killing it after the tests' guard).
    static ChildProcess::Ending RunReplay(const std::vector<std::string>& args);

    // Runs nmea-sample-gen with `args` to its end.
    static ChildProcess::Ending RunSampleGen(const std::vector<std::string>& args);
};
