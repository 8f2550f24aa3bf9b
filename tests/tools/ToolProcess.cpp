/*
 * Builds ChildProcess requests and runs the replay and sample-gen executables, whose paths come
 * from build-time macros, to their end under kTestGuard.
 */
#include "tests/tools/ToolProcess.h"

#include "tests/support/TestGuard.h"

ChildProcess::Request ToolProcess::Request(const std::string& executable, const std::vector<std::string>& args)
{
    ChildProcess::Request request;
    // The executable goes first as argv[0], and the arguments follow it.
    request.argv = {executable};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    return request;
}

ChildProcess ToolProcess::Replay(const std::vector<std::string>& args)
{
    return ChildProcess(Request(NMEA_REPLAY_EXECUTABLE, args));
}

ChildProcess::Ending ToolProcess::RunReplay(const std::vector<std::string>& args)
{
    return Replay(args).Finish(kTestGuard);
}

ChildProcess::Ending ToolProcess::RunSampleGen(const std::vector<std::string>& args)
{
    return ChildProcess(Request(NMEA_SAMPLE_GEN_EXECUTABLE, args)).Finish(kTestGuard);
}
