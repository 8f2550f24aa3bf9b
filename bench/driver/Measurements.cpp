/*
 * Turns what contenders do into figures. Latency sends RMC lines one at a time, rotating the
 * contenders each round, and times each from its terminator's write to the hand-off seen.
 * Throughput pushes a whole stream through the feed while collecting hand-offs, and takes CPU
 * samples before and after. Syscalls attaches strace to each of the contender's processes, sends
 * paced sentences and counts the calls in the log. The Finish methods and the median and
 * percentile helpers reduce the samples. A BenchError during latency fails only that contender.
 */
#include "bench/driver/Measurements.h"

#include "bench/driver/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <numeric>
#include <regex>

#include <poll.h>
#include <unistd.h>

#include "tools/kit/ChildProcess.h"

// Takes a copy so the sort leaves the caller's order alone; {3,1,2} gives 2, {4,1,3,2} gives
// (2+3)/2 = 2.5, and an empty set gives NaN.
double Measurements::MedianOf(std::vector<double> values)
{
    if (values.empty())
        return kNaN;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double Measurements::PercentileOf(std::vector<double> values, double percent)
{
    if (values.empty())
        return kNaN;
    std::sort(values.begin(), values.end());
    // Nearest rank: the 99th of 200 values is rank ceil(198) = 198, so values[197]; of 50 values,
    // ceil(49.5) = 50 is the maximum. The clamp keeps rank 0, from percent 0, at the first value.
    auto rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

void LatencyFigures::Finish()
{
    // With no samples every figure stays NaN.
    if (us.empty())
        return;
    median = Measurements::MedianOf(us);
    p99 = Measurements::PercentileOf(us, 99.0);
    mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    auto [lo, hi] = std::minmax_element(us.begin(), us.end());
    min = *lo;
    max = *hi;
}

void Figures::FinishStreams()
{
    std::vector<double> rates;
    double cpu = 0, cpuSched = 0, mib = 0;
    for (const auto& r : rounds) {
        rates.push_back(r.mibPerSecond);
        expected += r.expected;
        seen += r.seen;
        // Lost and extra are summed per round, so a shortfall in one round is not cancelled by a
        // surplus in another: 10/8 then 10/12 gives lost 2 and extra 2.
        lost += std::max(0L, r.expected - r.seen);
        extra += std::max(0L, r.seen - r.expected);
        // Starts true, so one wrong round makes it false and no rounds leave it true.
        lastSentenceRight = lastSentenceRight && r.lastSentenceRight;
        cpu += r.cpuSeconds;
        cpuSched += r.cpuSchedSeconds;
        mib += static_cast<double>(r.bytes) / kMiB;
    }
    mibPerSecond = Measurements::MedianOf(rates);
    // With no bytes streamed the per-MiB figures stay NaN rather than dividing by zero.
    if (mib > 0) {
        cpuPerMib = cpu / mib;
        cpuSchedPerMib = cpuSched / mib;
    }
}

namespace {

// Waits until the contender has read everything written so far.
bool WaitDrained(Contender& c, double timeoutSeconds)
{
    double deadline = Clock::Now() + timeoutSeconds;
    // HasReadEverything may say no mid-read, so it is asked again every 0.1 ms until the deadline.
    while (!c.HasReadEverything()) {
        if (Clock::Now() > deadline)
            return false;
        Clock::Sleep(0.0001);
    }
    return true;
}

void TakeSample(Contender& c, LatencyFigures& figures, ReceiverTraffic& source)
{
    // The RMC line arrives after a non-RMC line, all but its terminator
    // ahead of time; the clock runs from the terminator's write.
    std::string before = source.Other();
    std::string rmc = source.Rmc();
    // Drops the trailing CR LF; the body is both the part written ahead and what LastSentence must
    // equal.
    std::string body = rmc.substr(0, rmc.size() - 2);
    // Hand-offs left over from before this sample count as extra, not as this sample's.
    figures.extra += c.Watch().Drain();
    c.Write(before + body, 5.0);
    // The prelude must be consumed first, so that the timed write carries only the terminator.
    if (!WaitDrained(c, 5.0))
        throw BenchError(c.Id() + ": input not read for 5 s");
    // A random pause of 0.5 to 1.5 ms keeps samples from falling in step with the contender's own
    // timing.
    Clock::Sleep(source.Uniform(0.0005, 0.0015));

    double start = Clock::Now();
    c.Write("\r\n", 1.0);
    double end = 0;
    long n = c.WaitHandoffs(1, 5.0, &end);
    // CheckAlive throws if a process ended; otherwise the line counts as a timeout.
    if (n == 0) {
        ++figures.timeouts;
        c.CheckAlive();
        return;
    }
    figures.us.push_back((end - start) * 1e6);
    figures.extra += n - 1;
    if (c.Watch().LastSentence() != body)
        ++figures.mismatches;
}

// True once a tracer is attached to the process `pid`.
bool Traced(pid_t pid)
{
    // Reads the TracerPid field of /proc status; "TracerPid:" is 10 characters, so the rest is the
    // tracer's pid, nonzero once attached. An unreadable file yields false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("TracerPid:"))
            return std::stol(line.substr(10)) != 0;
    return false;
}

// Counts the calls in an strace log written with -f -y: every call, and
// those whose arguments or result name the hand-off folder or a file in it.
void CountCalls(const std::string& log, const std::string& folder, SyscallFigures& out)
{
    // Each -f line starts with a pid and a call name followed by an opening parenthesis.
    static const std::regex call(R"(^\d+\s+([a-z0-9_]+)\()");
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call))
            continue; // a resumed call, a signal, an exit
        ++out.all;
        // With -y, descriptors are printed with their paths, so a substring match on the folder
        // catches calls on files inside it.
        if (line.find(folder) != std::string::npos) {
            ++out.files;
            ++out.filesByName[match[1].str()];
        }
    }
}

} // namespace

SyscallFigures Measurements::Syscalls(Contender& c, int samples, ReceiverTraffic& source, const std::string& strace)
{
    SyscallFigures out;
    std::vector<std::string> argv {strace, "-f", "-qq", "-y", "-o", c.LogDir() + "/strace." + c.Id() + ".log"};
    const std::vector<pid_t> pids = c.Pids();
    for (pid_t pid : pids)
        argv.insert(argv.end(), {"-p", std::to_string(pid)});
    ChildProcess::Request request = ChildProcess::Request::Of(argv);
    request.output = ChildProcess::Output::kDiscard;
    ChildProcess tracer(request);
    // One 10 s deadline covers attaching to every pid, not each one.
    const double deadline = Clock::Now() + 10.0;
    for (pid_t pid : pids)
        while (!Traced(pid)) {
            if (Clock::Now() > deadline)
                throw BenchError(c.Id() + ": strace did not attach");
            Clock::Sleep(0.01);
        }
    Clock::Sleep(0.5); // every thread attached, the processes quiet again
    // Hand-offs drained here happen before the samples and are not counted.
    c.Settle(0.2, 2.0);
    for (int s = 0; s < samples; ++s) {
        c.Write(source.Other() + source.Rmc(), 5.0);
        out.handoffs += c.WaitHandoffs(1, 5.0);
    }
    out.handoffs += c.Settle(0.2, 2.0);
    // SIGINT makes strace detach and end, so its log is complete before it is counted.
    tracer.Signal(SIGINT);
    if (!tracer.WaitForEnd(std::chrono::seconds(30)))
        throw BenchError(c.Id() + ": strace did not end");
    CountCalls(c.LogDir() + "/strace." + c.Id() + ".log", c.WorkDir(), out);
    // Per-handoff rates only when some hand-off was seen, avoiding a division by zero.
    out.measured = out.handoffs > 0;
    if (out.measured) {
        out.allPerHandoff = static_cast<double>(out.all) / static_cast<double>(out.handoffs);
        out.filesPerHandoff = static_cast<double>(out.files) / static_cast<double>(out.handoffs);
    }
    return out;
}

void Measurements::Latency(const std::vector<Contender*>& contenders, const std::vector<LatencyFigures*>& out,
                           int samples, int perRound, ReceiverTraffic& source)
{
    // Ceiling division: 25 samples at 10 per round make 3 rounds taking 10, 10 and 5.
    int rounds = (samples + perRound - 1) / perRound;
    for (int r = 0; r < rounds; ++r) {
        int take = std::min(perRound, samples - r * perRound);
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            // Rotate the order each round so no contender always follows another.
            std::size_t i = (k + static_cast<std::size_t>(r)) % contenders.size();
            Contender& c = *contenders[i];
            // A contender that failed in an earlier round is skipped for the rest.
            if (c.Failed())
                continue;
            try {
                for (int s = 0; s < take; ++s) {
                    TakeSample(c, *out[i], source);
                    // A sixth timeout throws into the catch below, failing this contender while
                    // the others go on.
                    if (out[i]->timeouts > 5)
                        throw BenchError(c.Id() + ": more than 5 RMC lines without a hand-off");
                }
            } catch (const BenchError& e) {
                c.Fail(std::string("latency: ") + e.what());
            }
        }
    }
    // Every contender is finished, failed ones included, from whatever samples they took.
    for (auto* figures : out)
        figures->Finish();
}

StreamRound Measurements::Throughput(Contender& c, const ReceiverTraffic::Stream& stream, double stallSeconds)
{
    StreamRound r;
    r.bytes = stream.bytes.size();
    r.expected = static_cast<long>(stream.rmcLines);
    // Settling first keeps earlier hand-offs out of this round's count.
    c.Settle(0.05, 2.0);
    c.Watch().SetFlood(true);
    ProcessProbe::Sample before = c.Sample();

    // While writing, the driver wakes only for room in the port and collects
    // hand-offs every half millisecond: waking for each one would make the
    // driver, not the contender, the bottleneck on a two-core machine.  The
    // end time is thereby late by at most that much.
    constexpr double kCollectEvery = 0.0005;
    std::size_t written = 0;
    double start = Clock::Now(), lastHandoff = start, lastProgress = start, lastCollect = start;
    for (long checks = 1;; ++checks) {
        bool writing = written < stream.bytes.size();
        // While writing, waits at most 1 ms for room in the feed; once everything is written,
        // waits up to 200 ms on the watch.
        pollfd p = writing ? pollfd {c.FeedFd(), POLLOUT, 0} : pollfd {c.Watch().Fd(), POLLIN, 0};
        poll(&p, 1, writing ? 1 : 200);
        double t = Clock::Now();
        if (writing && (p.revents & POLLOUT)) {
            // Writes at most 64 KiB per turn; EAGAIN and EINTR just retry on the next turn.
            std::size_t chunk = std::min<std::size_t>(stream.bytes.size() - written, 64 * 1024);
            ssize_t w = write(c.FeedFd(), stream.bytes.data() + written, chunk);
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                throw BenchError(c.Id() + ": write: " + std::strerror(errno));
            if (w > 0) {
                written += static_cast<std::size_t>(w);
                lastProgress = t;
            }
        }
        // Once all bytes are written, hand-offs are collected on every turn.
        if (!writing || t - lastCollect >= kCollectEvery) {
            lastCollect = t;
            if (long n = c.Watch().Drain(); n > 0) {
                r.seen += n;
                // A hand-off also counts as progress, so a stall needs both no bytes taken and no
                // hand-offs for stallSeconds.
                lastHandoff = lastProgress = t;
            }
        }
        if (written == stream.bytes.size() && r.seen >= r.expected)
            break;
        if (t - lastProgress > stallSeconds) {
            c.AddNote("stream stalled: " + std::to_string(written) + " of " + std::to_string(stream.bytes.size())
                      + " bytes taken, " + std::to_string(r.seen) + " of " + std::to_string(r.expected)
                      + " hand-offs after " + std::to_string(static_cast<int>(stallSeconds)) + " s without progress");
            break;
        }
        // Checks the processes every 256 turns to keep the loop cheap.
        if (checks % 256 == 0)
            c.CheckAlive();
    }
    // Whatever the contender still does for this stream (e.g. a repaint) is
    // part of its cost, so it gets a moment before the clocks are read.
    r.seen += c.Settle(0.2, 5.0);
    c.Watch().SetFlood(false);
    ProcessProbe::Sample after = c.Sample();
    // The round runs from the first write to the last hand-off collected in the loop; those Settle
    // drains afterwards do not move its end.
    r.seconds = lastHandoff - start;
    r.mibPerSecond = static_cast<double>(r.bytes) / kMiB / r.seconds;
    r.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    r.cpuSchedSeconds = after.cpuScheduledSeconds - before.cpuScheduledSeconds;
    r.lastSentenceRight = c.Watch().LastSentence() == stream.lastRmc;
    c.CheckAlive();
    return r;
}
