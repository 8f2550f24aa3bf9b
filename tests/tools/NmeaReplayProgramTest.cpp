// The real nmea-replay, run as a program, read through its real pseudo-terminal.
#include "tests/support/TestGuard.h"
#include "tests/tools/ToolProcess.h"

#include "Version.h"
#include "tests/support/PortReader.h"
#include "tests/support/SameBytes.h"
#include "tools/kit/TempFolder.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A small log with every kind of line end, comments, blank lines and bytes
// outside ASCII, and the exact bytes the port must deliver for it.
const std::string mixedLog = std::string("# test log\r\n") + "$GPRMC,A*01\r\n" + "$GPGGA,B*02\n" + "\n"
    + "$GPGSA,C\xB0\xFF*03\r" + "# between\n" + std::string("$GPGSV,\0,D*04", 13) + "\r\n" + "$GPRMC,last-no-end";
// The wire form of mixedLog: comment and blank lines are dropped, every line end (CR LF, bare LF
// or bare CR) becomes CR LF, the NUL and bytes above 0x7F pass through unchanged, and the last
// line, which has no end in the log, still gets CR LF. The count 13 makes the string keep the NUL;
// the char* constructor alone would stop at it.
const std::string mixedLogOnTheWire = std::string("$GPRMC,A*01\r\n") + "$GPGGA,B*02\r\n" + "$GPGSA,C\xB0\xFF*03\r\n"
    + std::string("$GPGSV,\0,D*04", 13) + "\r\n" + "$GPRMC,last-no-end\r\n";

// A log of numbered, distinguishable lines.
std::string NumberedLog(int lines)
{
    // Each line is "$GPTST,<i>,x*00", so the number always starts at index 7, which the line
    // checks below rely on with substr(7). For example, NumberedLog(2) gives
    // "$GPTST,0,x*00\n$GPTST,1,x*00\n".
    std::string log;
    for (int i = 0; i < lines; ++i)
        log += "$GPTST," + std::to_string(i) + ",x*00\n";
    return log;
}

// Turns each LF into CR LF and copies every other byte as is. This gives the expected wire bytes
// only for logs with LF ends and no comments or blank lines, such as NumberedLog output; for
// example "$A\n" becomes "$A\r\n".
std::string OnTheWire(const std::string& lfLog)
{
    std::string wire;
    for (const char c : lfLog)
        wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return wire;
}

// Joins `times` copies of `text`; zero or a negative count gives an empty string.
std::string Repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Skips blank lines and '#' comment lines of the sample log. It returns an empty string if the
// file cannot be read or holds no sentence, which the caller catches with its size check.
std::string FirstSentenceOfSample()
{
    std::ifstream in(NMEA_SAMPLE_LOG);
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) { }
    return line;
}

// Splits the CR LF terminated lines out of `received`, dropping a partial last one.
std::vector<std::string> WholeLines(const std::string& received)
{
    // Bytes after the last CR LF are dropped, and an empty input gives no lines. For example
    // "a\r\nb\r\nc" gives {"a", "b"}, and a leading "\r\n" gives an empty first line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each search starts just past the previous CR LF, since start moves two bytes beyond each
    // match.
    for (std::size_t end = received.find("\r\n"); end != std::string::npos; end = received.find("\r\n", start)) {
        lines.push_back(received.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A clean exit means all three: it ended before the guard ran out, no signal ended it, and its
// status was 0. The replay's stderr is shown if the status check fails.
void ExpectCleanExit(const ChildProcess::Ending& result)
{
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
}

// Without --loop, --fast sends the log once and exits by itself. The first line on stdout is the
// port path the reader opens.
TEST(NmeaReplayProgram, SendsEveryLineInOrderWithCrLfThenExits)
{
    TempFolder dir;
    ChildProcess replay = ToolProcess::Replay({"--fast", dir.Write("mixed.nmea", mixedLog)});
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_FALSE(port.empty());
    PortReader reader(port);
    ASSERT_TRUE(reader.IsOpen()) << port;
    // Exact equality means nothing may come before the first sentence or after the last one.
    EXPECT_EQ(reader.ReadToEnd(), mixedLogOnTheWire);
    const ChildProcess::Ending result = replay.Finish(kTestGuard);
    ExpectCleanExit(result);
    EXPECT_EQ(result.output, port + "\n"); // the port path is all it prints
    EXPECT_EQ(result.errors, "");
}

// 5000 numbered lines make about 85 KB on the wire. This checks that --fast waits for the reader
// rather than dropping what the port cannot hold.
TEST(NmeaReplayProgram, DeliversALogManyTimesThePortBufferWithoutLoss)
{
    TempFolder dir;
    const std::string log = NumberedLog(5000);
    ChildProcess replay = ToolProcess::Replay({"--fast", dir.Write("long.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    EXPECT_TRUE(SameBytes(reader.ReadToEnd(), OnTheWire(log)));
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// With no LOGFILE the sample drive is replayed. Only its first sentence is read, then SIGTERM ends
// the run.
TEST(NmeaReplayProgram, WithoutALogSendsTheSampleDrive)
{
    ChildProcess replay = ToolProcess::Replay({"--fast"});
    PortReader reader(replay.FirstLine(kTestGuard));
    const std::string expected = FirstSentenceOfSample() + "\r\n";
    ASSERT_GT(expected.size(), 2u);
    EXPECT_EQ(reader.Read(expected.size()), expected);
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// fs::exists follows the link and would also report false for a dangling one; symlink_status
// checks that the link itself is gone.
TEST(NmeaReplayProgram, LinkNamesThePortWhileRunningAndIsRemovedAtTheEnd)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    ChildProcess replay = ToolProcess::Replay({"--link", link, "--fast", dir.Write("mixed.nmea", mixedLog)});
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), port);
    PortReader reader(link);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.ReadToEnd(), mixedLogOnTheWire);
    ExpectCleanExit(replay.Finish(kTestGuard));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// A dangling link to a pty path stands for one left behind by a replay that never cleaned up. It
// must be replaced by a link to the new port, and that link must be removed on SIGTERM.
TEST(NmeaReplayProgram, LinkReplacesOneLeftByAKilledReplay)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    fs::create_symlink("/dev/pts/4242", link);
    ChildProcess replay = ToolProcess::Replay({"--link=" + link, "--fast", "--loop", dir.Write("a.nmea", "$A\n")});
    const std::string port = replay.FirstLine(kTestGuard);
    EXPECT_EQ(fs::read_symlink(link), port);
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Refusing to replace a regular file ends with status 1, not the usage status 2. The message names
// the file, and the file keeps its 4 bytes ("data").
TEST(NmeaReplayProgram, LinkOverAnOrdinaryFileIsRefused)
{
    TempFolder dir;
    const std::string file = dir.Write("important.txt", "data");
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--link", file, dir.Write("a.nmea", "$A\n")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(file), std::string::npos) << result.errors;
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::file_size(file), 4u);
}

// Four whole copies must come in order with no gap between them, and the replay must still be
// running afterwards.
TEST(NmeaReplayProgram, LoopRepeatsTheLogUntilStopped)
{
    TempFolder dir;
    const std::string log = NumberedLog(7);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("seven.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    const std::string expected = Repeated(OnTheWire(log), 4);
    EXPECT_EQ(reader.Read(expected.size()), expected);
    EXPECT_TRUE(replay.Running());
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// In --fast mode, closing the port must not lose bytes. The total received must match the looped
// wire bytes from the very start.
TEST(NmeaReplayProgram, ReaderMayCloseAndReopenThePortAndMissesNothingInFastMode)
{
    TempFolder dir;
    const std::string log = NumberedLog(50);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("fifty.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    std::string received = reader.Read(1000);
    for (int round = 0; round < 3; ++round) {
        reader.Close(); // Stop
        ASSERT_TRUE(replay.Running());
        ASSERT_TRUE(reader.Reopen()); // Go
        received += reader.Read(3000);
    }
    // For 50 lines the wire form is 10 × 15 + 40 × 16 = 790 bytes. 10000 / 790 = 12, so 13 copies
    // (10270 bytes) cover all 10000 bytes received.
    const std::string wire = OnTheWire(log);
    const std::string loops = Repeated(wire, static_cast<int>(received.size() / wire.size()) + 1);
    EXPECT_TRUE(SameBytes(received, loops.substr(0, received.size())));
    // 1000 + 3 × 3000 bytes.
    EXPECT_EQ(received.size(), 10000u);
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// The reader's writes must have no effect on the output: exactly three copies from the start of
// the log must arrive.
TEST(NmeaReplayProgram, IgnoresWhatTheReaderSends)
{
    TempFolder dir;
    const std::string log = NumberedLog(10);
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop", dir.Write("ten.nmea", log)});
    PortReader reader(replay.FirstLine(kTestGuard));
    // More than the port buffers: it only all goes if the replay keeps draining it.
    EXPECT_TRUE(reader.Write(std::string(256 * 1024, 'q')));
    const std::string wire = OnTheWire(log);
    const std::string received = reader.Read(wire.size() * 3);
    EXPECT_EQ(received, Repeated(wire, 3));
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// `pacing` holds the options placed ahead of --loop and the log path; `name` labels the test
// instance.
struct PacedCase {
    std::string name;
    std::vector<std::string> pacing;
};

// Names the case in failure messages.
void PrintTo(const PacedCase& c, std::ostream* out)
{
    *out << c.name;
}

// Runs the paced modes over the same six-line looped log.
class PacedReplay : public ::testing::TestWithParam<PacedCase> { };

TEST_P(PacedReplay, DeliversWholeLinesInLogOrder)
{
    TempFolder dir;
    const int logLines = 6;
    std::vector<std::string> args = GetParam().pacing;
    args.push_back("--loop");
    args.push_back(dir.Write("six.nmea", NumberedLog(logLines)));
    ChildProcess replay = ToolProcess::Replay(args);
    PortReader reader(replay.FirstLine(kTestGuard));
    // The reader may come in anywhere in the log; from the first whole line on,
    // every line must be the log's next one.
    const std::vector<std::string> lines = WholeLines(reader.ReadLines(20));
    // The reader's ReadLines result is split again here, and at least 20 whole lines must come out
    // of it.
    ASSERT_GE(lines.size(), 20u);
    // Stays -1 until the first checked line sets it. For example, if lines[1] is number 4,
    // lines[2] must be 5, and after 5 comes 0 because of the modulo 6.
    int expected = -1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const int number = std::stoi(lines[i].substr(7));
        if (expected >= 0) {
            EXPECT_EQ(number, expected) << "line " << i << ": " << lines[i];
        }
        EXPECT_EQ(lines[i], "$GPTST," + std::to_string(number) + ",x*00");
        expected = (number + 1) % logLines;
    }
    // SIGINT is also a clean stop.
    replay.Signal(SIGINT);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

INSTANTIATE_TEST_SUITE_P(Table, PacedReplay,
                         ::testing::Values(PacedCase {"Baud9600", {"--baud", "9600"}},
                                           PacedCase {"Baud38400", {"--baud=38400"}},
                                           PacedCase {"Rate100", {"--rate", "100"}}),
                         [](const ::testing::TestParamInfo<PacedCase>& info) { return info.param.name; });

// An empty `pacing` leaves the default pacing. With readerAttached false the port is never opened,
// so the signal comes while nothing reads.
struct StopCase {
    std::string name;
    int signal;
    std::vector<std::string> pacing;
    bool readerAttached;
};

// Names the case in failure messages.
void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopSignals : public ::testing::TestWithParam<StopCase> { };

TEST_P(StopSignals, EndTheReplayCleanlyAndRemoveTheLink)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    std::vector<std::string> args = GetParam().pacing;
    // The order is pacing options, then --loop, --link and the log path.
    for (const std::string& arg :
         {std::string("--loop"), std::string("--link"), link, dir.Write("a.nmea", NumberedLog(20))})
        args.push_back(arg);
    ChildProcess replay = ToolProcess::Replay(args);
    const std::string port = replay.FirstLine(kTestGuard);
    ASSERT_FALSE(port.empty());
    // An optional, so the port is opened only in the cases that attach a reader.
    std::optional<PortReader> reader;
    if (GetParam().readerAttached) {
        reader.emplace(port);
        EXPECT_GE(WholeLines(reader->ReadLines(3)).size(), 3u);
    }
    ASSERT_TRUE(replay.Running());
    ASSERT_TRUE(fs::is_symlink(link));
    replay.Signal(GetParam().signal);
    const ChildProcess::Ending result = replay.Finish(kTestGuard);
    ExpectCleanExit(result);
    EXPECT_EQ(result.errors, "");
    // The link must be removed on every one of these signals, with or without a reader.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignals,
                         ::testing::Values(StopCase {"TermWhilePaced", SIGTERM, {}, true},
                                           StopCase {"IntWhilePaced", SIGINT, {"--rate", "50"}, true},
                                           StopCase {"HupWhilePaced", SIGHUP, {"--baud", "9600"}, true},
                                           StopCase {"TermWhileFast", SIGTERM, {"--fast"}, true},
                                           StopCase {"TermWhileFastWaitsForAReader", SIGTERM, {"--fast"}, false},
                                           StopCase {"IntWhilePacedWithoutReader", SIGINT, {"--rate", "1000"}, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The port number at the end of "tcp://127.0.0.1:PORT".
std::uint16_t PortOf(const std::string& source)
{
    return static_cast<std::uint16_t>(std::stoi(source.substr(source.rfind(':') + 1)));
}

// Port and address are stored in network byte order; port 0 lets bind pick a free port.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket on 127.0.0.1 whose reads are bounded by the guard.
class LoopbackSocket {
public:
    // SOCK_CLOEXEC keeps the descriptor out of programs started by exec. fd_ is -1 if socket()
    // fails.
    explicit LoopbackSocket(int type)
        : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0))
    {
    }
    // Copying is deleted so that exactly one object owns and closes the descriptor.
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Returns true only when connect succeeds.
    bool Connect(std::uint16_t port)
    {
        const sockaddr_in address = Loopback(port);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // Binds to a free port on 127.0.0.1 and returns it.
    std::uint16_t BindAnyPort()
    {
        // Returns 0 if bind or getsockname fails. getsockname reads back the port the kernel
        // picked for port 0.
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    // One read (one datagram, for UDP); empty when the guard ran out or the peer closed.
    std::string ReadOnce()
    {
        // Polls in 100 ms slices until kTestGuard has passed. A poll error or timeout just tries
        // again. The first readable poll gives a single recv of at most 4096 bytes, and a return
        // of 0 or an error gives an empty string.
        const auto deadline = std::chrono::steady_clock::now() + kTestGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready {fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
        }
        return {};
    }

    // Reads until `lines` whole lines have come after the first line end (the
    // client may join mid-line); returns them.
    std::vector<std::string> ReadLines(std::size_t lines)
    {
        // The whole text is split again after every read, and everything up to the first CR LF is
        // discarded. For example "0,x*00\r\n$GPTST,1,x*00\r\n$GPT" gives {"$GPTST,1,x*00"}. An
        // empty read stops the loop, so fewer lines than asked can come back; callers assert the
        // count.
        std::string text;
        std::vector<std::string> whole;
        while (whole.size() < lines) {
            const std::string more = ReadOnce();
            if (more.empty())
                break;
            text += more;
            const std::size_t first = text.find("\r\n");
            whole = first == std::string::npos ? std::vector<std::string> {} : WholeLines(text.substr(first + 2));
        }
        return whole;
    }

    // Closing twice is harmless because fd_ is set to -1.
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // -1 when closed or when socket() failed.
    int fd_;
};

// Every line is the log's next one, round and round a log of `logLines`.
void ExpectConsecutive(const std::vector<std::string>& lines, int logLines)
{
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const int previous = std::stoi(lines[i - 1].substr(7));
        EXPECT_EQ(lines[i], "$GPTST," + std::to_string((previous + 1) % logLines) + ",x*00") << "line " << i;
    }
}

TEST(NmeaReplayProgram, TcpServesEveryClientAndOneLeavingStopsNoOther)
{
    TempFolder dir;
    ChildProcess replay
        = ToolProcess::Replay({"--tcp", "0", "--rate", "200", "--loop", dir.Write("ten.nmea", NumberedLog(10))});
    const std::string source = replay.FirstLine(kTestGuard);
    // rfind at position 0 tests that the string starts with the prefix.
    ASSERT_EQ(source.rfind("tcp://127.0.0.1:", 0), 0u) << source;
    LoopbackSocket first(SOCK_STREAM);
    ASSERT_TRUE(first.Connect(PortOf(source)));
    const std::vector<std::string> early = first.ReadLines(5);
    ASSERT_GE(early.size(), 5u);
    ExpectConsecutive(early, 10);
    LoopbackSocket second(SOCK_STREAM);
    ASSERT_TRUE(second.Connect(PortOf(source)));
    const std::vector<std::string> both = second.ReadLines(5);
    ASSERT_GE(both.size(), 5u);
    ExpectConsecutive(both, 10);
    first.Close(); // one client goes away
    const std::vector<std::string> later = second.ReadLines(30);
    ASSERT_GE(later.size(), 30u);
    ExpectConsecutive(later, 10);
    EXPECT_TRUE(replay.Running());
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// At 2 lines a second the three lines take about 1.5 s. They must arrive from the start of the
// log, after which the replay closes the connection and exits with status 0.
TEST(NmeaReplayProgram, TcpWithoutLoopSendsTheLogOnceThenCloses)
{
    TempFolder dir;
    // The log waits for its first client, then goes to it whole.
    ChildProcess replay
        = ToolProcess::Replay({"--tcp", "127.0.0.1:0", "--rate", "2", dir.Write("a.nmea", NumberedLog(3))});
    LoopbackSocket client(SOCK_STREAM);
    ASSERT_TRUE(client.Connect(PortOf(replay.FirstLine(kTestGuard))));
    std::string received;
    // Stops when ReadOnce comes back empty, whether because the peer closed or because the guard
    // ran out.
    for (std::string more = client.ReadOnce(); !more.empty(); more = client.ReadOnce())
        received += more;
    EXPECT_EQ(received, OnTheWire(NumberedLog(3)));
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// The listener is bound before the replay starts so that the first datagrams have a receiver.
// Twenty-five datagrams from a ten-line log wrap around twice.
TEST(NmeaReplayProgram, UdpSendsEachLineAsOneDatagram)
{
    TempFolder dir;
    LoopbackSocket listener(SOCK_DGRAM);
    const std::uint16_t port = listener.BindAnyPort();
    ASSERT_NE(port, 0);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    ChildProcess replay
        = ToolProcess::Replay({"--udp", target, "--rate", "200", "--loop", dir.Write("ten.nmea", NumberedLog(10))});
    EXPECT_EQ(replay.FirstLine(kTestGuard), "udp://" + target);
    std::vector<std::string> lines;
    for (int i = 0; i < 25; ++i) {
        const std::string datagram = listener.ReadOnce();
        ASSERT_TRUE(datagram.ends_with("\r\n")) << datagram;
        // The first CR LF must be the last two bytes, so no datagram holds a second line.
        ASSERT_EQ(datagram.find("\r\n"), datagram.size() - 2) << "one line a datagram: " << datagram;
        lines.push_back(datagram.substr(0, datagram.size() - 2));
    }
    ExpectConsecutive(lines, 10);
    replay.Signal(SIGINT);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

// Sets the port's speed as a serial reader does; the setting stays with the
// port after this descriptor closes.
void SetPortSpeed(const std::string& port, speed_t speed)
{
    // The ASSERTs return from this function only, so the caller continues after a failed open.
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings {};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    ::cfmakeraw(&settings);
    // IGNPAR drops bytes received with framing or parity errors rather than passing them on.
    settings.c_iflag |= IGNPAR;
    ::cfsetspeed(&settings, speed);
    EXPECT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
    ::close(fd);
}

// readsText is true when the reader's speed matches the replay's 38400 baud.
struct SpeedCase {
    std::string name;
    speed_t readerSpeed;
    bool readsText;
};

void PrintTo(const SpeedCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReaderSpeeds : public ::testing::TestWithParam<SpeedCase> { };

// --baud 38400 is a UART at 38400: a reader at that speed reads the log, a
// reader at 4800 only what its UART makes of a line four times too fast.
TEST_P(ReaderSpeeds, GetTheTextOnlyAtTheReplaysSpeed)
{
    // 400 bytes of 15–16 byte lines give about 25 lines, well over the 10 required at matching
    // speed.
    TempFolder dir;
    ChildProcess replay = ToolProcess::Replay({"--baud", "38400", "--loop", dir.Write("ten.nmea", NumberedLog(10))});
    const std::string port = replay.FirstLine(kTestGuard);
    SetPortSpeed(port, GetParam().readerSpeed);
    PortReader reader(port);
    const std::string received = reader.Read(400);
    ASSERT_EQ(received.size(), 400u);
    const std::vector<std::string> lines = WholeLines(received);
    if (GetParam().readsText) {
        ASSERT_GE(lines.size(), 10u);
        // The first line is skipped because reading may start mid-line.
        ExpectConsecutive(std::vector<std::string>(lines.begin() + 1, lines.end()), 10);
    } else {
        EXPECT_EQ(received.find("$GPTST"), std::string::npos) << received;
    }
    replay.Signal(SIGTERM);
    ExpectCleanExit(replay.Finish(kTestGuard));
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderSpeeds,
                         ::testing::Values(SpeedCase {"SameSpeed38400", B38400, true},
                                           SpeedCase {"SlowerReader4800", B4800, false}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

TEST(NmeaReplayProgram, PacedReplayWithoutAReaderStillEnds)
{
    // Nobody opens the port: the last bytes go stale and are dropped, then it exits.
    TempFolder dir;
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--rate", "1000", dir.Write("a.nmea", NumberedLog(5))});
    ExpectCleanExit(result);
}

// An argument starting with '@' becomes the path of that name in the temp folder. `complaint` must
// appear somewhere in stderr.
struct BadRun {
    std::string name;
    std::vector<std::string> args;
    std::string complaint;
};

// Names the case in failure messages.
void PrintTo(const BadRun& c, std::ostream* out)
{
    *out << c.name;
}

class BadRuns : public ::testing::TestWithParam<BadRun> { };

TEST_P(BadRuns, ExitWithStatus2AndAMessage)
{
    TempFolder dir;
    // Only these names exist. missing.nmea, a and b do not, so TwoLogs must fail on the second
    // LOGFILE before any file is opened.
    dir.Write("empty.nmea", "");
    dir.Write("comments.nmea", "# nothing\n");
    fs::create_directory(dir.PathOf("folder"));
    std::vector<std::string> args;
    for (std::string arg : GetParam().args)
        args.push_back(arg.starts_with("@") ? dir.PathOf(arg.substr(1)) : arg);
    const ChildProcess::Ending result = ToolProcess::RunReplay(args);
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_EQ(result.output, ""); // no port was made
    // stderr must start with the program name prefix.
    EXPECT_EQ(result.errors.rfind("nmea-replay: ", 0), 0u) << result.errors;
    EXPECT_NE(result.errors.find(GetParam().complaint), std::string::npos) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRuns,
    ::testing::Values(BadRun {"MissingLog", {"--fast", "@missing.nmea"}, "No such file or directory"},
                      BadRun {"LogIsADirectory", {"@folder"}, "Is a directory"},
                      BadRun {"EmptyLog", {"@empty.nmea"}, "holds no lines"},
                      BadRun {"OnlyComments", {"@comments.nmea"}, "holds no lines"},
                      BadRun {"UnknownOption", {"--speed", "9600"}, "unknown option '--speed'"},
                      BadRun {"ZeroBaud", {"--baud", "0"}, "invalid --baud"},
                      BadRun {"WordForRate", {"--rate", "quick"}, "invalid --rate"},
                      BadRun {"TwoPacings", {"--rate", "2", "--fast"}, "only one of"},
                      BadRun {"MissingValue", {"--link"}, "needs a value"},
                      BadRun {"TwoLogs", {"@a", "@b"}, "only one LOGFILE"},
                      BadRun {"TcpPortTooHigh", {"--tcp", "70000"}, "invalid --tcp: '70000'"},
                      BadRun {"UdpWithoutPort", {"--udp", "localhost"}, "invalid --udp"},
                      BadRun {"TcpAndUdp", {"--tcp", "0", "--udp", "127.0.0.1:9"}, "only one of --link, --tcp"},
                      BadRun {"FastOverTheNetwork", {"--udp", "127.0.0.1:9", "--fast"}, "--fast needs the pseudo"}),
    [](const ::testing::TestParamInfo<BadRun>& info) { return info.param.name; });

// `reason` is the whole first stderr line after the prefix.
struct BadLine {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
};

class BadCommandLines : public ::testing::TestWithParam<BadLine> { };

// A bad option or value is told in one line, followed by the pointer to the
// help, and nothing else.
TEST_P(BadCommandLines, PrintTheReasonAndThePointerToTheHelp)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay(GetParam().args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    // The full stderr must be exactly the reason line followed by the help pointer.
    EXPECT_EQ(result.errors, "nmea-replay: " + GetParam().reason + "\nTry 'nmea-replay --help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLines,
    ::testing::Values(BadLine {"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
                      BadLine {"UnknownShortOption", {"-x"}, "unknown option '-x'"},
                      BadLine {"Ambiguous", {"--l"}, "option '--l' is ambiguous: '--link' or '--loop'"},
                      BadLine {"MissingValue", {"--ra"}, "option '--rate' needs a value"},
                      BadLine {"ValueForASwitch", {"--fa=1"}, "option '--fast' takes no value"},
                      BadLine {"BadBaud",
                               {"--baud", "fast"},
                               "invalid --baud: 'fast' is not a baud rate (a whole number from 1 to 4000000)"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return info.param.name; });

// The usage line must come first, and each listed word must appear somewhere in the help.
TEST(NmeaReplayProgram, HelpDescribesEveryOption)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output.rfind(
                  "Usage: nmea-replay [--link PATH | --tcp [HOST:]PORT | --udp HOST:PORT] [--baud N | --rate N "
                  "| --fast] [--loop] [LOGFILE]\n",
                  0),
              0u);
    for (const char* word : {"--link PATH", "--tcp [HOST:]PORT", "--udp HOST:PORT", "--baud N", "--rate N", "--fast",
                             "--loop", "--version", "CR LF", "SIGTERM", "Exit status", "sample-drive.nmea"})
        EXPECT_NE(result.output.find(word), std::string::npos) << word;
}

TEST(NmeaReplayProgram, VersionComesFromTheProject)
{
    const ChildProcess::Ending result = ToolProcess::RunReplay({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    // The version string comes from kMmhookVersion in Version.h, so the test follows the project's
    // version.
    EXPECT_EQ(result.output, std::string("nmea-replay (mmhook) ") + kMmhookVersion + "\n");
}

} // namespace
