// The measurements, and the figures they produce for each contender.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "contender.h"
#include "nmea.h"

namespace bench {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kNaN = std::nan("");

struct LatencyFigures {
    std::vector<double> us; // one per sample, in the order taken
    double median = kNaN, p99 = kNaN, mean = kNaN, min = kNaN, max = kNaN;
    long timeouts = 0; // RMC lines with no hand-off within the wait
    long mismatches = 0; // hand-offs whose sentence was not the one sent
    long extra = 0; // hand-offs beyond one per RMC line
    std::string fs_type;
    void finish();
};

struct StreamRound {
    std::size_t bytes = 0;
    double seconds = kNaN; // first byte written to last hand-off seen
    double mib_s = kNaN;
    long expected = 0, seen = 0;
    double cpu_s = kNaN, cpu_sched_s = kNaN;
    bool content_ok = false; // mmfile.dat (or last line) is the stream's last RMC
};

struct CallgrindFigures {
    bool measured = false;
    unsigned long long ir_full = 0, ir_empty = 0;
    double stream_mib = 0;
    double ir_per_mib = kNaN;
    long handoffs_expected = 0, handoffs_seen = 0;
    // The window's repaints and text updates happen once per display frame,
    // a period of wall time; callgrind's slow-down packs many more frames into
    // the stream than a native run sees, so they are counted apart.
    unsigned long long display_full = 0, display_empty = 0;
    unsigned long long frames_full = 0, frames_empty = 0;
    double display_per_mib = kNaN;
    double ir_per_mib_no_display = kNaN;
    std::vector<std::string> files_full, files_empty;
};

struct Figures {
    Kind kind = Kind::Floor;
    std::string name; // floor, mmhook, gpsd
    std::string label; // as shown in the table
    bool available = true;
    std::string skip_reason;

    LatencyFigures lat_tmpfs, lat_ext4;

    std::vector<StreamRound> rounds;
    double mib_s_median = kNaN;
    long expected = 0, seen = 0, lost = 0, extra = 0;
    bool content_ok = true;
    double cpu_s_per_mib = kNaN, cpu_sched_s_per_mib = kNaN;

    CallgrindFigures cg;

    double idle_s = kNaN;
    long long idle_voluntary = -1, idle_involuntary = -1;
    double wakeups_per_s = kNaN;
    long idle_handoffs = 0;

    long rss_rest_kib = -1, anon_rest_kib = -1;
    long rss_after_kib = -1, anon_after_kib = -1;
    long anon_after_first_round_kib = -1;

    std::vector<std::string> notes;
};

double median_of(std::vector<double> v);
double percentile_of(std::vector<double> v, double p); // nearest rank

// Takes `samples` latency samples from each contender, `per_round` at a time,
// taking turns so that machine noise falls on all alike.
void measure_latency(const std::vector<Contender*>& cs, const std::vector<LatencyFigures*>& out, int samples,
                     int per_round, NmeaSource& source);

// Streams s into c as fast as it reads and counts the hand-offs.
StreamRound run_stream(Contender& c, const Stream& s, double stall_s);

// Parses callgrind output files and adds up their instruction totals.
unsigned long long callgrind_total(const std::vector<std::string>& files);

// The functions whose inclusive cost is the window's display work.
extern const std::vector<std::string> kDisplayEntryPoints;
// Inclusive instructions of kDisplayEntryPoints, and the number of repaints
// (calls of the first), over callgrind output files.
unsigned long long callgrind_display(const std::vector<std::string>& files, unsigned long long* frames);

} // namespace bench
