#include "measure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>

#include <poll.h>
#include <unistd.h>

namespace bench {

double median_of(std::vector<double> v)
{
    if (v.empty())
        return kNaN;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double percentile_of(std::vector<double> v, double p)
{
    if (v.empty())
        return kNaN;
    std::sort(v.begin(), v.end());
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void LatencyFigures::finish()
{
    if (us.empty())
        return;
    median = median_of(us);
    p99 = percentile_of(us, 99.0);
    mean = std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size());
    auto [lo, hi] = std::minmax_element(us.begin(), us.end());
    min = *lo;
    max = *hi;
}

namespace {

    // Waits until the contender has read everything written so far.  The pty
    // moves bytes to the reader's side from a kernel worker, so allow it a
    // moment before trusting an empty input queue.
    bool wait_port_drained(Contender& c, double timeout_s)
    {
        sleep_s(0.001);
        double deadline = now_s() + timeout_s;
        while (c.unread() > 0) {
            if (now_s() > deadline)
                return false;
            sleep_s(0.0001);
        }
        return true;
    }

    bool take_sample(Contender& c, LatencyFigures& fig, NmeaSource& source)
    {
        // The RMC line arrives after a non-RMC line, all but its terminator
        // ahead of time; the clock runs from the terminator's write.
        std::string before = source.other();
        std::string rmc = source.rmc();
        std::string body = rmc.substr(0, rmc.size() - 2);
        fig.extra += c.watch().drain();
        c.write_port(before + body, 5.0);
        if (!wait_port_drained(c, 5.0))
            throw BenchError(c.id() + ": port not read for 5 s");
        sleep_s(source.uniform(0.0005, 0.0015));

        double t0 = now_s();
        c.write_port("\r\n", 1.0);
        double t1 = 0;
        long n = c.wait_handoffs(1, 5.0, &t1);
        if (n == 0) {
            ++fig.timeouts;
            c.check_alive();
            return false;
        }
        fig.us.push_back((t1 - t0) * 1e6);
        fig.extra += n - 1;
        if (c.watch().last_sentence() != body)
            ++fig.mismatches;
        return true;
    }

} // namespace

void measure_latency(const std::vector<Contender*>& cs, const std::vector<LatencyFigures*>& out, int samples,
                     int per_round, NmeaSource& source)
{
    int rounds = (samples + per_round - 1) / per_round;
    for (int r = 0; r < rounds; ++r) {
        int take = std::min(per_round, samples - r * per_round);
        for (std::size_t k = 0; k < cs.size(); ++k) {
            // Rotate the order each round so no contender always follows another.
            std::size_t i = (k + static_cast<std::size_t>(r)) % cs.size();
            Contender& c = *cs[i];
            if (c.failed())
                continue;
            try {
                for (int s = 0; s < take; ++s) {
                    take_sample(c, *out[i], source);
                    if (out[i]->timeouts > 5)
                        throw BenchError(c.id() + ": more than 5 RMC lines without a hand-off");
                }
            } catch (const BenchError& e) {
                c.fail(std::string("latency: ") + e.what());
            }
        }
    }
    for (auto* f : out)
        f->finish();
}

StreamRound run_stream(Contender& c, const Stream& s, double stall_s)
{
    StreamRound r;
    r.bytes = s.bytes.size();
    r.expected = static_cast<long>(s.rmc_lines);
    c.settle(0.05, 2.0);
    ProcSample before = c.sample();

    // While writing, the driver wakes only for room in the port and collects
    // hand-offs every half millisecond: waking for each one would make the
    // driver, not the contender, the bottleneck on a two-core machine.  The
    // end time is thereby late by at most that much.
    constexpr double kCollectEvery = 0.0005;
    const char* data = s.bytes.data();
    std::size_t written = 0;
    double start = now_s(), last_handoff = start, last_progress = start, last_collect = start;
    long checks = 0;
    for (;;) {
        bool writing = written < s.bytes.size();
        pollfd p = writing ? pollfd {c.master(), POLLOUT, 0} : pollfd {c.watch().fd(), POLLIN, 0};
        poll(&p, 1, writing ? 1 : 200);
        double t = now_s();
        if (writing && (p.revents & POLLOUT)) {
            std::size_t chunk = std::min<std::size_t>(s.bytes.size() - written, 64 * 1024);
            ssize_t w = write(c.master(), data + written, chunk);
            if (w > 0) {
                written += static_cast<std::size_t>(w);
                last_progress = t;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                throw BenchError(c.id() + ": write pty: " + std::strerror(errno));
            }
        }
        if (!writing || t - last_collect >= kCollectEvery) {
            last_collect = t;
            long n = c.watch().drain();
            if (n > 0) {
                r.seen += n;
                last_handoff = t;
                last_progress = t;
            }
        }
        if (written == s.bytes.size() && r.seen >= r.expected)
            break;
        if (t - last_progress > stall_s) {
            c.add_note("stream stalled: " + std::to_string(written) + " of " + std::to_string(s.bytes.size())
                       + " bytes taken, " + std::to_string(r.seen) + " of " + std::to_string(r.expected)
                       + " hand-offs after " + std::to_string(static_cast<int>(stall_s)) + " s without progress");
            break;
        }
        if (++checks % 256 == 0)
            c.check_alive();
    }
    // Whatever the contender still does for this stream (e.g. a repaint) is
    // part of its cost, so give it a moment before reading the clocks.
    r.seen += c.settle(0.2, 5.0);
    ProcSample after = c.sample();
    r.seconds = last_handoff - start;
    r.mib_s = static_cast<double>(r.bytes) / kMiB / r.seconds;
    r.cpu_s = after.cpu_s - before.cpu_s;
    r.cpu_sched_s = after.cpu_sched_s - before.cpu_sched_s;
    r.content_ok = c.watch().last_sentence() == s.last_rmc;
    c.check_alive();
    return r;
}

unsigned long long callgrind_total(const std::vector<std::string>& files)
{
    unsigned long long total = 0;
    for (const auto& f : files) {
        std::ifstream in(f);
        if (!in)
            throw BenchError("no callgrind output " + f);
        std::string line;
        unsigned long long summary = 0, totals = 0;
        bool have = false;
        while (std::getline(in, line)) {
            if (line.rfind("summary:", 0) == 0) {
                summary = std::stoull(line.substr(8));
                have = true;
            } else if (line.rfind("totals:", 0) == 0) {
                totals += std::stoull(line.substr(7));
                have = true;
            }
        }
        if (!have)
            throw BenchError("no totals in " + f);
        total += totals ? totals : summary;
    }
    return total;
}

const std::vector<std::string> kDisplayEntryPoints = {
    "QWidgetRepaintManager::paintAndFlush()", // every repaint of the window
    "QLineEdit::setText(QString const&)", // the new text and its layout
};

unsigned long long callgrind_display(const std::vector<std::string>& files, unsigned long long* frames)
{
    unsigned long long total = 0, calls = 0;
    for (const auto& f : files) {
        // Inclusive costs, from callgrind_annotate; a name ending in 'N is a
        // recursive re-entry and is already inside the outer count.
        std::string cmd = "callgrind_annotate --auto=no --inclusive=yes --threshold=100 '" + f + "' 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            throw BenchError("cannot run callgrind_annotate");
        char line[8192];
        while (std::fgets(line, sizeof line, p)) {
            std::string l(line);
            auto open = l.find(" (");
            auto close = l.find(")  ");
            if (open == std::string::npos || close == std::string::npos)
                continue;
            std::string count = l.substr(0, open);
            count.erase(std::remove(count.begin(), count.end(), ','), count.end());
            count.erase(0, count.find_first_not_of(' '));
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string rest = l.substr(close + 3);
            auto colon = rest.find(':');
            std::string name = colon == std::string::npos ? rest : rest.substr(colon + 1);
            for (const auto& entry : kDisplayEntryPoints)
                if (name.compare(0, entry.size(), entry) == 0
                    && (name.size() == entry.size() || name[entry.size()] == ' ' || name[entry.size()] == '\n'))
                    total += std::stoull(count);
        }
        pclose(p);

        // Repaints: the call counts recorded against the first entry point.
        std::ifstream in(f);
        std::map<std::string, std::string> names; // "(id)" -> name
        std::string l;
        bool counting = false;
        while (std::getline(in, l)) {
            if (l.rfind("cfn=", 0) == 0 || l.rfind("fn=", 0) == 0) {
                std::string v = l.substr(l.find('=') + 1), name = v;
                if (!v.empty() && v[0] == '(') {
                    auto end = v.find(')');
                    std::string id = v.substr(0, end + 1);
                    if (end + 1 < v.size())
                        names[id] = v.substr(end + 2);
                    name = names[id];
                }
                counting = l[0] == 'c' && name == kDisplayEntryPoints[0];
            } else if (counting && l.rfind("calls=", 0) == 0) {
                calls += std::stoull(l.substr(6));
                counting = false;
            }
        }
    }
    if (frames)
        *frames = calls;
    return total;
}

} // namespace bench
