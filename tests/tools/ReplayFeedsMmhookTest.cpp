// The real mmhook, fed by the real nmea-replay over the network: a receiver
// on TCP and one sending UDP datagrams, on 127.0.0.1 only.
#include "tests/support/TestGuard.h"
#include "tests/tools/ToolProcess.h"

#include "tools/kit/NumberedSentences.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A log of numbered position reports, each followed by another sentence.
std::string NumberedLog()
{
    std::string log;
    for (std::uint64_t n = 0; n < 20; ++n)
        log += NumberedSentences::Rmc(n) + "\n" + NumberedSentences::Other(n) + "\n";
    return log;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
std::string FreeUdpPort()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return std::to_string(ntohs(address.sin_port));
}

// mmhook reading `source` with the port open at start, handing off in `folder`, without a display.
ChildProcess Mmhook(const std::string& source, const TempFolder& folder)
{
    ChildProcess::Request request
        = ToolProcess::Request(MMHOOK_EXECUTABLE, {"--port", source, "--dir", folder.Path(), "--go"});
    request.environment = {"QT_QPA_PLATFORM=offscreen"};
    return ChildProcess(request);
}

// Whether the hand-off holds one whole position report of the log, line end and all.
bool HandsOffAReport(const TempFolder& folder)
{
    if (!folder.Exists("mmfile.flg"))
        return false;
    const std::optional<std::string> line = folder.Read("mmfile.dat");
    return line && line->ends_with("\r\n") && NumberedSentences::RmcNumber(*line) >= 0;
}

void EndCleanly(ChildProcess& program)
{
    program.Signal(SIGTERM);
    const ChildProcess::Ending ending = program.Finish(kTestGuard);
    EXPECT_EQ(ending.exitCode, 0) << ending.errors;
}

TEST(ReplayFeedsMmhook, OverTcp)
{
    TempFolder dir;
    TempFolder folder;
    ChildProcess replay
        = ToolProcess::Replay({"--tcp", "0", "--rate", "50", "--loop", dir.Write("log.nmea", NumberedLog())});
    const std::string source = replay.FirstLine(kTestGuard);
    ASSERT_EQ(source.rfind("tcp://127.0.0.1:", 0), 0u) << source;
    ChildProcess mmhook = Mmhook(source, folder);
    EXPECT_TRUE(WaitUntil([&] { return HandsOffAReport(folder); }, kTestGuard)) << mmhook.OutputSoFar();
    EndCleanly(mmhook);
    EXPECT_TRUE(folder.Names().empty()); // mmhook removes its files when it ends
    EndCleanly(replay);
}

TEST(ReplayFeedsMmhook, OverUdp)
{
    TempFolder dir;
    TempFolder folder;
    const std::string port = FreeUdpPort();
    // mmhook listens first; datagrams sent before it would be lost.
    ChildProcess mmhook = Mmhook("udp://127.0.0.1:" + port, folder);
    ChildProcess replay = ToolProcess::Replay(
        {"--udp", "127.0.0.1:" + port, "--rate", "50", "--loop", dir.Write("log.nmea", NumberedLog())});
    EXPECT_EQ(replay.FirstLine(kTestGuard), "udp://127.0.0.1:" + port);
    EXPECT_TRUE(WaitUntil([&] { return HandsOffAReport(folder); }, kTestGuard)) << mmhook.OutputSoFar();
    EndCleanly(mmhook);
    EXPECT_TRUE(folder.Names().empty());
    EndCleanly(replay);
}

} // namespace
