/*
 * Turns the per-contender Figures into a fixed-width text table, a JSON document and a CSV of
 * latency samples, and judges mmhook's pass/miss targets against the floor. The constructor runs
 * JudgeTargets once to fill targets_, and Table and Json only read it. figures_ must not be empty,
 * and its first entry is treated as the floor: every ratio, every limit and the table's "(xN)"
 * cells are measured against it. Unknown numbers travel as non-finite doubles, or as negative KiB
 * counts, and print as "-", so a missing measurement never breaks a row or a target.
 */
#include "bench/driver/Report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Non-finite values, such as kNaN or infinities, mark a figure that was not measured or cannot be
// computed.
bool Known(double v)
{
    return std::isfinite(v);
}

// Formats with a fixed number of decimals: Number(12.345, 1) gives "12.3". Unknown values print as
// "-" so table cells and target details stay readable.
std::string Number(double v, int precision)
{
    if (!Known(v))
        return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

// Yields kNaN instead of dividing when either side is unknown or the floor is zero, so a zero
// floor shows "-" instead of infinity. For example, 75 over a floor of 50 gives 1.5.
double Ratio(double v, double floorValue)
{
    return Known(v) && Known(floorValue) && floorValue != 0 ? v / floorValue : kNaN;
}

double KibToMib(long kib)
{
    return kib < 0 ? kNaN : static_cast<double>(kib) / 1024.0;
}

// Pads on the left (right-aligned) or on the right, and never truncates, so an over-long cell
// pushes the rest of its line over.
std::string Pad(const std::string& s, std::size_t width, bool right = false)
{
    if (s.size() >= width)
        return s;
    std::string fill(width - s.size(), ' ');
    return right ? fill + s : s + fill;
}

// One table line. get pulls a value out of a contender's Figures; the captureless lambdas in kRows
// convert to this plain function pointer. precision sets the decimals, and withRatio asks for an
// "(xN)" ratio to the floor column.
struct Row {
    const char* name;
    double (*get)(const Figures&);
    int precision;
    bool withRatio;
};

// Rows print in this order. Counts are cast to double so every row shares one getter type, and the
// display-frames row returns kNaN when callgrind did not run, so it shows "-" and not 0.
const Row kRows[] = {
    {"latency tmpfs median (us)", [](const Figures& f) { return f.latencyTmpfs.median; }, 1, true},
    {"latency tmpfs p99 (us)", [](const Figures& f) { return f.latencyTmpfs.p99; }, 1, true},
    {"latency tmpfs samples", [](const Figures& f) { return double(f.latencyTmpfs.us.size()); }, 0, false},
    {"latency ext4 median (us)", [](const Figures& f) { return f.latencyExt4.median; }, 1, true},
    {"latency ext4 p99 (us)", [](const Figures& f) { return f.latencyExt4.p99; }, 1, true},
    {"latency ext4 samples", [](const Figures& f) { return double(f.latencyExt4.us.size()); }, 0, false},
    {"throughput (MiB/s, median of rounds)", [](const Figures& f) { return f.mibPerSecond; }, 2, true},
    {"hand-offs seen (all rounds)", [](const Figures& f) { return double(f.seen); }, 0, false},
    {"RMC lines sent (all rounds)", [](const Figures& f) { return double(f.expected); }, 0, false},
    {"lost hand-offs", [](const Figures& f) { return double(f.lost); }, 0, false},
    {"CPU user+sys (s per MiB)", [](const Figures& f) { return f.cpuPerMib; }, 4, true},
    {"callgrind instructions (M per MiB)", [](const Figures& f) { return f.callgrind.perMib / 1e6; }, 2, true},
    {"  of which display frames (M per MiB)", [](const Figures& f) { return f.callgrind.displayPerMib / 1e6; }, 2,
     false},
    {"  display frames painted (callgrind run)",
     [](const Figures& f) { return f.callgrind.measured ? double(f.callgrind.frames) : kNaN; }, 0, false},
    {"  excluding display (M per MiB)", [](const Figures& f) { return f.callgrind.perMibWithoutDisplay / 1e6; }, 2,
     true},
    {"syscalls per hand-off, all (strace)", [](const Figures& f) { return f.syscalls.allPerHandoff; }, 2, true},
    {"  on the hand-off files", [](const Figures& f) { return f.syscalls.filesPerHandoff; }, 2, true},
    {"idle wake-ups (per s)", [](const Figures& f) { return f.wakeupsPerSecond; }, 2, false},
    {"RSS at rest (MiB)", [](const Figures& f) { return KibToMib(f.rssRestKib); }, 2, true},
    {"RSS after stream (MiB)", [](const Figures& f) { return KibToMib(f.rssAfterKib); }, 2, true},
    {"anon memory at rest (MiB)", [](const Figures& f) { return KibToMib(f.anonRestKib); }, 2, false},
    {"anon memory after stream (MiB)", [](const Figures& f) { return KibToMib(f.anonAfterKib); }, 2, false},
};

constexpr const char* kTableNote
    = "(xN: ratio to the floor.  gpsd's figures are gpsd and gpspipe together; its latency\n"
      " ends when gpspipe's RMC line reaches the reader, no files are written, so its ext4\n"
      " row repeats the measurement on an unchanged path.  mmhook-tcp reads the driver's own\n"
      " TCP socket; mmhook-gpsd's figures are gpsd and mmhook together, its latency runs from\n"
      " the pty through gpsd's relay to mmhook's files.  Display frames follow wall time,\n"
      " which callgrind stretches some fifty-fold, so under callgrind they are many more per\n"
      " MiB than in a native run.)\n";

// Both ratios are taken against the floor's own latency figures, so for the floor itself they are
// 1 whenever its numbers are known.
Json LatencyJson(const LatencyFigures& l, const LatencyFigures& floorLatency)
{
    return {{"samples", l.us.size()},
            {"median_us", l.median},
            {"p99_us", l.p99},
            {"mean_us", l.mean},
            {"min_us", l.min},
            {"max_us", l.max},
            {"median_ratio_to_floor", Ratio(l.median, floorLatency.median)},
            {"p99_ratio_to_floor", Ratio(l.p99, floorLatency.p99)},
            {"timeouts", l.timeouts},
            {"mismatches", l.mismatches},
            {"extra_handoffs", l.extra},
            {"filesystem", l.filesystem}};
}

// Per-round detail sits beside the summary so the spread behind the median can be checked.
Json ThroughputJson(const Figures& f, const Figures& fl)
{
    Json rounds = Json::array();
    for (const auto& r : f.rounds)
        rounds.push_back({{"bytes", r.bytes},
                          {"seconds", r.seconds},
                          {"mib_per_s", r.mibPerSecond},
                          {"rmc_lines_sent", r.expected},
                          {"handoffs_seen", r.seen},
                          {"cpu_user_sys_s", r.cpuSeconds},
                          {"cpu_schedstat_s", r.cpuSchedSeconds},
                          {"last_sentence_ok", r.lastSentenceRight}});
    return {{"mib_per_s_median", f.mibPerSecond},
            {"ratio_to_floor", Ratio(f.mibPerSecond, fl.mibPerSecond)},
            {"rmc_lines_sent", f.expected},
            {"handoffs_seen", f.seen},
            {"lost", f.lost},
            {"extra", f.extra},
            {"last_sentence_ok", f.lastSentenceRight},
            {"rounds", rounds}};
}

// Gathers CPU time, callgrind instruction counts and strace syscall counts. Each ratio goes
// through Ratio, so an unmeasured floor leaves it NaN, which ordered_json dumps as null.
Json CpuJson(const Figures& f, const Figures& fl)
{
    const CallgrindFigures& c = f.callgrind;
    return {
        {"user_sys_s_per_mib", f.cpuPerMib},
        {"ratio_to_floor", Ratio(f.cpuPerMib, fl.cpuPerMib)},
        {"schedstat_s_per_mib", f.cpuSchedPerMib},
        {"callgrind_measured", c.measured},
        {"callgrind_instructions_per_mib", c.perMib},
        {"callgrind_ratio_to_floor", Ratio(c.perMib, fl.callgrind.perMib)},
        {"callgrind_display_instructions_per_mib", c.displayPerMib},
        {"callgrind_display_frames", c.frames},
        {"callgrind_instructions_per_mib_without_display", c.perMibWithoutDisplay},
        {"callgrind_without_display_ratio_to_floor", Ratio(c.perMibWithoutDisplay, fl.callgrind.perMibWithoutDisplay)},
        {"callgrind_instructions_stream", c.instructions},
        {"callgrind_stream_mib", c.streamMib},
        {"callgrind_handoffs_expected", c.handoffsExpected},
        {"callgrind_handoffs_seen", c.handoffsSeen},
        {"callgrind_files", c.files},
        {"syscalls_measured", f.syscalls.measured},
        {"syscalls_handoffs", f.syscalls.handoffs},
        {"syscalls_all", f.syscalls.all},
        {"syscalls_on_handoff_files", f.syscalls.files},
        {"syscalls_on_handoff_files_by_name", f.syscalls.filesByName},
        {"syscalls_all_per_handoff", f.syscalls.allPerHandoff},
        {"syscalls_on_handoff_files_per_handoff", f.syscalls.filesPerHandoff}};
}

// Memory sizes stay in KiB here; only the table converts them to MiB.
Json IdleJson(const Figures& f, const Figures& fl)
{
    return {{"seconds", f.idleSeconds},
            {"voluntary_switches", f.idleVoluntary},
            {"involuntary_switches", f.idleInvoluntary},
            {"wakeups_per_s", f.wakeupsPerSecond},
            {"handoffs_during_idle", f.idleHandoffs},
            {"rss_rest_kib", f.rssRestKib},
            {"rss_after_stream_kib", f.rssAfterKib},
            {"rss_ratio_to_floor_at_rest", Ratio(f.rssRestKib, fl.rssRestKib)},
            {"anon_rest_kib", f.anonRestKib},
            {"anon_after_first_round_kib", f.anonAfterFirstRoundKib},
            {"anon_after_stream_kib", f.anonAfterKib}};
}

} // namespace

// Only a reference to figures is kept, so the vector must outlive the Report. Targets are judged
// here, once.
Report::Report(RunInfo info, const std::vector<Figures>& figures)
    : info_(std::move(info))
    , figures_(figures)
{
    JudgeTargets();
}

// Linear search by plan name. The first match wins when names repeat, and nullptr means that
// contender is not in this run.
const Figures* Report::Find(const std::string& name) const
{
    for (const auto& f : figures_)
        if (f.plan.name == name)
            return &f;
    return nullptr;
}

// Builds targets_ in a fixed order. A target counts as evaluated only when its inputs are known
// and mmhook is available. Otherwise it is recorded as not evaluated, and its pass flag stays
// false whatever the comparison gave.
void Report::JudgeTargets()
{
    // References to this unavailable Figures replace any contender Find does not return, so
    // nothing null is dereferenced. With mmhook absent, m.available is false and every target is
    // left unevaluated.
    static const Figures kAbsent = [] {
        Figures f;
        f.available = false;
        return f;
    }();
    // front() needs at least one contender; the first one is the floor.
    const Figures& f = figures_.front();
    const Figures& m = Find("mmhook") ? *Find("mmhook") : kAbsent;
    const Figures& g = Find("gpsd") ? *Find("gpsd") : kAbsent;
    auto add = [&](const std::string& what, bool can, bool pass, const std::string& detail) {
        bool evaluated = can && m.available;
        targets_.push_back({what, evaluated, evaluated && pass, detail});
    };
    const auto& ml = m.latencyTmpfs;
    const auto& fl = f.latencyTmpfs;
    const auto& gl = g.latencyTmpfs;
    // The same two checks run for tmpfs and for ext4. Each tuple pairs mmhook's latency with the
    // floor's on that filesystem.
    for (const auto& [where, mine, floors] :
         {std::tuple {"tmpfs", &ml, &fl}, std::tuple {"ext4", &m.latencyExt4, &f.latencyExt4}}) {
        // For example, a floor median of 40.0 us gives a limit of 44.0 us; mmhook at 42.0 us
        // passes, and the detail ends "(1.05 x)".
        add(std::string("latency median (") + where + ") <= 1.1 x floor", Known(mine->median) && Known(floors->median),
            mine->median <= 1.1 * floors->median,
            Number(mine->median, 1) + " us vs limit " + Number(1.1 * floors->median, 1) + " us ("
                + Number(Ratio(mine->median, floors->median), 2) + " x)");
        // Tails get more room than medians: a floor p99 of 100 us allows up to 130 us.
        add(std::string("latency p99 (") + where + ") <= 1.3 x floor", Known(mine->p99) && Known(floors->p99),
            mine->p99 <= 1.3 * floors->p99,
            Number(mine->p99, 1) + " us vs limit " + Number(1.3 * floors->p99, 1) + " us ("
                + Number(Ratio(mine->p99, floors->p99), 2) + " x)");
    }
    // The comparison is strictly below, so a tie with gpsd counts as a miss.
    add("latency median (tmpfs) below gpsd's", Known(ml.median) && Known(gl.median), ml.median < gl.median,
        Number(ml.median, 1) + " us vs gpsd " + Number(gl.median, 1) + " us");
    add("latency p99 (tmpfs) below gpsd's", Known(ml.p99) && Known(gl.p99), ml.p99 < gl.p99,
        Number(ml.p99, 1) + " us vs gpsd " + Number(gl.p99, 1) + " us");
    // For example, a floor streaming 8 MiB/s sets a limit of 4 MiB/s.
    add("throughput >= 0.5 x floor", Known(m.mibPerSecond) && Known(f.mibPerSecond),
        m.mibPerSecond >= 0.5 * f.mibPerSecond,
        Number(m.mibPerSecond, 2) + " MiB/s vs limit " + Number(0.5 * f.mibPerSecond, 2) + " MiB/s");
    add("throughput >= 1 MiB/s", Known(m.mibPerSecond), m.mibPerSecond >= 1.0, Number(m.mibPerSecond, 2) + " MiB/s");
    // Latency samples whose RMC line got no hand-off before timing out also count as losses.
    long latencyLost = ml.timeouts + m.latencyExt4.timeouts;
    // Passes only when the streams lost nothing, no latency sample timed out, and the last
    // mmfile.dat matched the last RMC sent. It needs at least one stream round to be evaluated.
    add("zero lost hand-offs", !m.rounds.empty(), m.lost == 0 && latencyLost == 0 && m.lastSentenceRight,
        std::to_string(m.seen) + " of " + std::to_string(m.expected) + " in the streams, " + std::to_string(latencyLost)
            + " latency RMC lines unanswered" + (m.lastSentenceRight ? "" : ", last mmfile.dat not the last RMC sent"));
    const CallgrindFigures& mc = m.callgrind;
    const CallgrindFigures& fc = f.callgrind;
    // Both callgrind checks need the floor and mmhook to have been profiled. The detail also shows
    // how much of mmhook's count went to display frames.
    add("callgrind instructions/MiB <= 1.5 x floor (whole program)", mc.measured && fc.measured,
        mc.perMib <= 1.5 * fc.perMib,
        Number(mc.perMib / 1e6, 2) + " M vs limit " + Number(1.5 * fc.perMib / 1e6, 2) + " M ("
            + Number(Ratio(mc.perMib, fc.perMib), 2) + " x), of which display " + Number(mc.displayPerMib / 1e6, 2)
            + " M in " + std::to_string(mc.frames) + " frames");
    // Display-frame cost follows wall time, which callgrind stretches, so this check removes it
    // before comparing.
    add("callgrind instructions/MiB <= 1.5 x floor (display frames excluded)", mc.measured && fc.measured,
        mc.perMibWithoutDisplay <= 1.5 * fc.perMibWithoutDisplay,
        Number(mc.perMibWithoutDisplay / 1e6, 2) + " M vs limit " + Number(1.5 * fc.perMibWithoutDisplay / 1e6, 2)
            + " M (" + Number(Ratio(mc.perMibWithoutDisplay, fc.perMibWithoutDisplay), 2) + " x)");
    const SyscallFigures& ms = m.syscalls;
    const SyscallFigures& fs = f.syscalls;
    std::string byName;
    // Builds per-file syscall counts per hand-off for the detail text. max(1, handoffs) keeps a
    // zero hand-off count from dividing by zero: a file with 300 calls over 100 hand-offs shows
    // 3.00.
    for (const auto& [name, calls] : ms.filesByName)
        byName += (byName.empty() ? "" : ", ") + name + " "
            + Number(static_cast<double>(calls) / static_cast<double>(std::max(1L, ms.handoffs)), 2);
    // The margin is one extra call per hand-off, not a ratio: a floor at 2.00 allows up to 3.00.
    add("syscalls on the hand-off files per hand-off <= floor's + 1", ms.measured && fs.measured,
        ms.filesPerHandoff <= fs.filesPerHandoff + 1.0,
        Number(ms.filesPerHandoff, 2) + " vs limit " + Number(fs.filesPerHandoff + 1.0, 2) + " (" + byName + ")");
    // A negative idleVoluntary means the switches were not counted, which leaves the target
    // unevaluated. One voluntary switch in the window is tolerated.
    add("no idle wake-ups (at most 1 in the idle window)", m.idleVoluntary >= 0, m.idleVoluntary <= 1,
        std::to_string(m.idleVoluntary) + " voluntary switches in " + Number(m.idleSeconds, 1) + " s");
    long growth = m.anonAfterKib - m.anonRestKib;
    // Measures growth after the first round when that figure exists; otherwise it is 0, so only
    // the overall 1024 KiB bound applies. Example: 5000 KiB at rest, 5800 after round 1 and 5900
    // at the end give growth 900 and late 100, a pass.
    long late = m.anonAfterFirstRoundKib >= 0 ? m.anonAfterKib - m.anonAfterFirstRoundKib : 0;
    add("memory flat after the stream (anon growth <= 1 MiB, <= 128 KiB after round 1)",
        m.anonRestKib >= 0 && m.anonAfterKib >= 0, growth <= 1024 && late <= 128,
        "anon " + std::to_string(m.anonRestKib) + " -> " + std::to_string(m.anonAfterKib) + " KiB ("
            + (growth >= 0 ? "+" : "") + std::to_string(growth) + "), after round 1 " + (late >= 0 ? "+" : "")
            + std::to_string(late) + " KiB");
}

// Writes meta first, then one column per contender with kRows down the side, then the note, the
// targets, and any skip reasons or notes.
std::string Report::Table() const
{
    std::ostringstream o;
    o << "mmhook benchmark\n";
    for (const auto& [key, value] : info_.meta)
        o << "  " << Pad(key + ":", 16) << value << "\n";
    const std::size_t nameWidth = 40, width = 17;
    o << "\n" << Pad("figure", nameWidth);
    for (const auto& f : figures_)
        o << Pad(f.plan.label, width, true);
    // The rule spans the 40-wide name column plus one 17-wide column per contender.
    o << "\n" << std::string(nameWidth + width * figures_.size(), '-') << "\n";
    const Figures& fl = figures_.front();
    for (const auto& row : kRows) {
        o << Pad(row.name, nameWidth);
        for (std::size_t i = 0; i < figures_.size(); ++i) {
            double v = row.get(figures_[i]);
            // An unavailable contender shows "n/a" in every row instead of its default numbers.
            std::string cell = figures_[i].available ? Number(v, row.precision) : "n/a";
            // The floor column (i == 0) never gets a ratio, and a ratio that cannot be computed is
            // left off. Example: a floor of 50.0 and a value of 75.0 give "75.0 (x1.50)".
            if (figures_[i].available && row.withRatio && i > 0 && Known(Ratio(v, row.get(fl))))
                cell += " (x" + Number(Ratio(v, row.get(fl)), 2) + ")";
            o << Pad(cell, width, true);
        }
        o << "\n";
    }
    o << "\n" << kTableNote << "\ntargets for mmhook\n";
    // "n/a " carries a trailing space to match the four letters of PASS and MISS, so the target
    // names line up.
    for (const auto& t : targets_)
        o << "  " << (t.evaluated ? (t.pass ? "PASS" : "MISS") : "n/a ") << "  " << Pad(t.what, 64) << "  " << t.detail
          << "\n";
    std::string notes;
    // Skipped contenders report why, then the notes gathered during the run follow, each prefixed
    // by its contender's name.
    for (const auto& f : figures_) {
        if (!f.available)
            notes += "  " + f.plan.name + ": skipped: " + f.skipReason + "\n";
        for (const auto& n : f.notes)
            notes += "  " + f.plan.name + ": " + n + "\n";
    }
    if (!notes.empty())
        o << "\nnotes\n" << notes;
    return o.str();
}

// Inside this member, the name Json means the function itself, so ::Json is needed to reach the
// namespace-level ordered_json alias. ordered_json keeps keys in insertion order.
std::string Report::Json() const
{
    ::Json meta(info_.meta);
    // The meta string map has become a JSON object, and these run settings are added to it as
    // numbers.
    meta["latency_samples_tmpfs"] = info_.latencySamples;
    meta["latency_samples_ext4"] = info_.latencySamplesExt4;
    meta["stream_mib"] = info_.streamMib;
    meta["stream_rounds"] = info_.streamRounds;
    meta["callgrind_stream_mib"] = info_.callgrindMib;
    meta["idle_seconds"] = info_.idleSeconds;
    const Figures& fl = figures_.front();
    ::Json contenders = ::Json::object();
    // Contenders are keyed by plan name, so a repeated name keeps only the last one. An
    // unavailable contender carries just its label and skip reason.
    for (const auto& f : figures_) {
        ::Json c = {{"label", f.plan.label}, {"available", f.available}};
        if (!f.available) {
            c["skip_reason"] = f.skipReason;
        } else {
            c["latency_tmpfs"] = LatencyJson(f.latencyTmpfs, fl.latencyTmpfs);
            c["latency_ext4"] = LatencyJson(f.latencyExt4, fl.latencyExt4);
            c["throughput"] = ThroughputJson(f, fl);
            c["cpu"] = CpuJson(f, fl);
            c["idle_and_memory"] = IdleJson(f, fl);
            c["notes"] = f.notes;
        }
        contenders[f.plan.name] = c;
    }
    ::Json targets = ::Json::array();
    for (const auto& t : targets_)
        targets.push_back({{"target", t.what}, {"evaluated", t.evaluated}, {"pass", t.pass}, {"detail", t.detail}});
    ::Json root = {{"meta", meta}, {"contenders", contenders}, {"targets", targets}};
    // Dumped with two-space indentation and ended with a newline.
    return root.dump(2) + "\n";
}

// Writes one row per sample. The index restarts at 0 for each filesystem of each contender and
// follows the order the samples are stored in us.
std::string Report::LatencyCsv() const
{
    std::ostringstream csv;
    csv << "contender,folder,sample,microseconds\n";
    for (const auto& f : figures_) {
        for (std::size_t i = 0; i < f.latencyTmpfs.us.size(); ++i)
            csv << f.plan.name << ",tmpfs," << i << "," << f.latencyTmpfs.us[i] << "\n";
        for (std::size_t i = 0; i < f.latencyExt4.us.size(); ++i)
            csv << f.plan.name << ",ext4," << i << "," << f.latencyExt4.us[i] << "\n";
    }
    return csv.str();
}
