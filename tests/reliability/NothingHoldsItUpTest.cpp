// Nothing outside the program keeps it from working or from ending: a log
// reader that stopped reading its standard error, a name server that never
// answers. Hand-offs, the stale watch and signals go on, and SIGTERM ends the
// run within a second with the hand-off files gone.
#include "tests/reliability/support/SilentNameServer.h"
#include "tests/support/FeedUntilHandedOff.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// From SIGTERM to the end of the process: the requirement itself, not a guess
// at the machine's speed.
constexpr std::chrono::milliseconds kEndBound {1000};

// The program with `arguments`, its settings and state kept in `home`, so
// that nothing of this machine's user changes the run.
ChildProcess::Request Mmhook(const TempFolder& home, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), ProgramUnderTest::Path());
    arguments.insert(arguments.end(), {"--settings", home.PathOf("mmhook.conf")});
    ChildProcess::Request request = ChildProcess::Request::Of(std::move(arguments));
    request.environment = {"XDG_STATE_HOME=" + home.PathOf("state"), "QT_QPA_PLATFORM=offscreen"};
    return request;
}

bool HandoffFilesGone(const TempFolder& folder)
{
    return !folder.Exists("mmfile.dat") && !folder.Exists("mmfile.flg");
}

// Sends SIGTERM and waits for the end, timed from the signal.
struct Ended {
    ChildProcess::Ending ending;
    std::chrono::milliseconds took;
};

Ended Terminate(ChildProcess& program)
{
    const Clock::time_point sent = Clock::now();
    program.Signal(SIGTERM);
    ChildProcess::Ending ending = program.Finish(kTestGuard);
    return {std::move(ending), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent)};
}

// A log collector that stopped reading: the first line after its pipe is
// full would hold the program up if it wrote its log itself.
TEST(NothingHoldsItUpTest, AStandardErrorNobodyReadsStopsNeitherTheStaleWatchNorTheEnd)
{
    PseudoTerminal receiver;
    TempFolder folder;
    TempFolder home;
    StalledPipe errors;
    errors.StopReading();
    ChildProcess::Request request
        = Mmhook(home, {"--no-window", "--port", receiver.Path(), "--dir", folder.Path(), "--stale", "2"});
    request.stderrFd = errors.WriteFd();
    ChildProcess program(request);

    ASSERT_TRUE(FeedUntilHandedOff(receiver, folder)) << "no hand-off while standard error was full";
    EXPECT_TRUE(WaitUntil([&] { return HandoffFilesGone(folder); }, kTestGuard)) << "the stale position stayed";
    const Ended ended = Terminate(program);
    ASSERT_FALSE(ended.ending.hung) << "SIGTERM did not end it";
    EXPECT_LE(ended.took.count(), kEndBound.count()) << "ms from SIGTERM to the end";
    EXPECT_EQ(ended.ending.exitCode, 0);
    EXPECT_TRUE(HandoffFilesGone(folder));
}

struct LookupCase {
    const char* name;
    const char* port;
    std::vector<std::string> extra; // beyond --port, --dir and --settings
};

void PrintTo(const LookupCase& c, std::ostream* out)
{
    *out << c.name;
}

class HangingLookupTable : public ::testing::TestWithParam<LookupCase> { };

// The run stops at once while its name is being looked up; the lookup, which
// only the name server's silence would end, must not keep the process.
TEST_P(HangingLookupTable, SigtermEndsTheRunWithinASecond)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the program a name server of its own that never answers";
    TempFolder folder;
    TempFolder home;
    const SilentNameServer nameServer;
    ASSERT_TRUE(nameServer.Listening()) << "no loopback address had port 53 free";
    std::vector<std::string> arguments {"--port", GetParam().port, "--dir", folder.Path()};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    ChildProcess::Request request = Mmhook(home, arguments);
    std::vector<std::string> wrapped = nameServer.Wrapper();
    wrapped.insert(wrapped.end(), request.argv.begin(), request.argv.end());
    request.argv = std::move(wrapped);
    ChildProcess program(request);

    ASSERT_TRUE(nameServer.Asked(kTestGuard)) << "no lookup came: " << program.Finish(kTestGuard).errors;
    const Ended ended = Terminate(program);
    ASSERT_FALSE(ended.ending.hung) << "SIGTERM did not end it";
    EXPECT_LE(ended.took.count(), kEndBound.count()) << "ms from SIGTERM to the end\n" << ended.ending.errors;
    EXPECT_EQ(ended.ending.exitCode, 0) << ended.ending.errors;
    EXPECT_TRUE(folder.Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, HangingLookupTable,
                         ::testing::Values(LookupCase {"Tcp", "tcp://gps-receiver.test:10110", {"--no-window"}},
                                           LookupCase {"Gpsd", "gpsd://gps-receiver.test", {"--no-window"}},
                                           LookupCase {"Udp", "udp://gps-receiver.test:10110", {"--no-window"}},
                                           LookupCase {"TcpInTheWindow", "tcp://gps-receiver.test:10110", {"--go"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
