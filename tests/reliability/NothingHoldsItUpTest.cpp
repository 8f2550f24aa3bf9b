// Nothing outside the program keeps it from working or from ending: a log
// reader that stopped reading its standard error, a name server that never
// answers. Hand-offs, the stale watch and signals go on, and SIGTERM ends the
// run within a second with the hand-off files gone.
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/support/StalledPipe.h"
#include "tests/support/TestGuard.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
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
    arguments.insert(arguments.begin(), ProgramProcess::Binary());
    arguments.insert(arguments.end(), {"--settings", home.PathOf("mmhook.conf")});
    ChildProcess::Request request = ChildProcess::Request::Of(std::move(arguments));
    request.environment = {"XDG_STATE_HOME=" + home.PathOf("state"), "QT_QPA_PLATFORM=offscreen"};
    return request;
}

bool HandoffFilesGone(const TempFolder& folder)
{
    return !folder.Exists("mmfile.dat") && !folder.Exists("mmfile.flg");
}

// Feeds numbered position reports to `receiver` until `folder` holds one.
bool FeedUntilHandedOff(PseudoTerminal& receiver, const TempFolder& folder)
{
    std::uint64_t polls = 0;
    return WaitUntil(
        [&] {
            if (polls++ % 50 == 0)
                receiver.TryWrite(NumberedSentences::Rmc(polls) + "\r\n");
            return folder.Read("mmfile.flg") == std::optional<std::string>("x\r\n");
        },
        kTestGuard);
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

// A name server that never answers, for one program alone: it runs in a
// mount namespace of its own where /etc/resolv.conf names an address of this
// machine whose port 53 takes every query and answers none. Only root may
// make the namespace and take the port.
class SilentNameServer {
public:
    explicit SilentNameServer(const TempFolder& folder)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // An address of its own in 127/8, so that nothing else on port 53 is in the way.
        const std::string address = "127.53." + std::to_string(::getpid() % 250 + 1) + ".53";
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot take port 53 on " + address);
        resolvConf_ = folder.Write("resolv.conf", "nameserver " + address + "\n");
        // Names go to that server and nowhere else (no local resolver service).
        nsswitchConf_ = folder.Write("nsswitch.conf", "hosts: files dns\n");
    }
    ~SilentNameServer() { ::close(fd_); }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // What runs `arguments` with this server as its only one.
    std::vector<std::string> Around(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> wrapped {
            "unshare",
            "--mount",
            "sh",
            "-c",
            R"(mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf && shift 2 && exec "$@")",
            "sh",
            resolvConf_,
            nsswitchConf_};
        wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
        return wrapped;
    }

    // Waits at most the test's guard for a query to arrive.
    bool Asked() const
    {
        pollfd query {fd_, POLLIN, 0};
        return ::poll(&query, 1, static_cast<int>(std::chrono::milliseconds(kTestGuard).count())) == 1;
    }

private:
    int fd_;
    std::string resolvConf_;
    std::string nsswitchConf_;
};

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
    const SilentNameServer nameServer(home);
    std::vector<std::string> arguments {"--port", GetParam().port, "--dir", folder.Path()};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    ChildProcess::Request request = Mmhook(home, arguments);
    request.argv = nameServer.Around(request.argv);
    ChildProcess program(request);

    ASSERT_TRUE(nameServer.Asked()) << "no lookup came: " << program.Finish(kTestGuard).errors;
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
