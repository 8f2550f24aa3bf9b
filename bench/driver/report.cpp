/*
 * Turns the per-contender Figures into the benchmark's verdicts and two renderings. All three
 * functions read figs by position: index 0 is the floor that every ratio is taken against, and
 * evaluate_targets also takes index 1 as mmhook and index 2 as gpsd, so figs must hold at least
 * those three in that order. evaluate_targets builds the Target list that render_table prints as
 * PASS, MISS or n/a and render_json writes as an array. Unmeasured figures travel as NaN and show
 * as '-' in the table and null in the JSON; the small Obj writer builds the JSON by rendering
 * nested objects into separate streams and splicing them in.
 */
#include "report.h"

#include <cstdio>
#include <sstream>

namespace bench {

namespace {

    bool ok(double v)
    {
        // NaN marks an unmeasured figure; neither it nor infinity is ever printed as a number.
        return !std::isnan(v) && !std::isinf(v);
    }

    std::string num(double v, int prec)
    {
        if (!ok(v))
            return "-";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", prec, v);
        return buf;
    }

    std::string ratio(double v, double floor_v)
    {
        // Empty when either value is missing or the floor is zero, so no ratio is printed; a value
        // of 30 against a floor of 20 gives x1.50.
        if (!ok(v) || !ok(floor_v) || floor_v == 0)
            return "";
        char buf[32];
        std::snprintf(buf, sizeof buf, "x%.2f", v / floor_v);
        return buf;
    }

    double ratio_value(double v, double floor_v)
    {
        if (!ok(v) || !ok(floor_v) || floor_v == 0)
            return kNaN;
        return v / floor_v;
    }

    std::string pad(const std::string& s, std::size_t w, bool right = false)
    {
        if (s.size() >= w)
            return s;
        // right pads on the left for numeric columns; a string already at or past the width comes
        // back whole, which pushes the later columns of that line out of alignment.
        return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
    }

    Target make(const std::string& what)
    {
        // A Target starts neither evaluated nor passed, with an empty detail.
        return Target {what, false, false, ""};
    }

} // namespace

std::vector<Target> evaluate_targets(const std::vector<Figures>& figs)
{
    // Positions are fixed: floor, then mmhook, then gpsd; a vector with fewer than three entries
    // is indexed out of range.
    const Figures& f = figs[0];
    const Figures& m = figs[1];
    const Figures& g = figs[2];
    std::vector<Target> t;
    // A target is evaluated only when its inputs were measured and mmhook ran, and it can pass
    // only when evaluated, so a skipped mmhook shows every target as n/a.
    auto add = [&](const std::string& what, bool can, bool pass, const std::string& detail) {
        Target x = make(what);
        x.evaluated = can && m.available;
        x.pass = x.evaluated && pass;
        x.detail = detail;
        t.push_back(x);
    };
    const auto& ml = m.lat_tmpfs;
    const auto& fl = f.lat_tmpfs;
    const auto& gl = g.lat_tmpfs;
    // A floor median of 20 us sets a limit of 30 us, which an mmhook median of 25 us meets.
    add("latency median (tmpfs) <= 1.5 x floor", ok(ml.median) && ok(fl.median), ml.median <= 1.5 * fl.median,
        num(ml.median, 1) + " us vs limit " + num(1.5 * fl.median, 1) + " us");
    add("latency p99 (tmpfs) <= 2 x floor", ok(ml.p99) && ok(fl.p99), ml.p99 <= 2.0 * fl.p99,
        num(ml.p99, 1) + " us vs limit " + num(2.0 * fl.p99, 1) + " us");
    add("latency median (tmpfs) below gpsd's", ok(ml.median) && ok(gl.median), ml.median < gl.median,
        num(ml.median, 1) + " us vs gpsd " + num(gl.median, 1) + " us");
    add("latency p99 (tmpfs) below gpsd's", ok(ml.p99) && ok(gl.p99), ml.p99 < gl.p99,
        num(ml.p99, 1) + " us vs gpsd " + num(gl.p99, 1) + " us");
    // Half the floor's median throughput: a floor of 40 MiB/s sets the bar at 20 MiB/s.
    add("throughput >= 0.5 x floor", ok(m.mib_s_median) && ok(f.mib_s_median), m.mib_s_median >= 0.5 * f.mib_s_median,
        num(m.mib_s_median, 2) + " MiB/s vs limit " + num(0.5 * f.mib_s_median, 2) + " MiB/s");
    add("throughput >= 1 MiB/s", ok(m.mib_s_median), m.mib_s_median >= 1.0, num(m.mib_s_median, 2) + " MiB/s");
    long lat_lost = m.lat_tmpfs.timeouts + m.lat_ext4.timeouts;
    // Passes only when the streams lost nothing, every latency RMC line was answered in both
    // latency runs and the stream content check held; it is evaluated once any stream round ran.
    add("zero lost hand-offs", !m.rounds.empty(), m.lost == 0 && lat_lost == 0 && m.content_ok,
        std::to_string(m.seen) + " of " + std::to_string(m.expected) + " in the streams, " + std::to_string(lat_lost)
            + " latency RMC lines unanswered" + (m.content_ok ? "" : ", last mmfile.dat not the last RMC sent"));
    // The display share and frame count go into the detail only; frames are the stream run's
    // repaints minus the empty run's.
    add("callgrind instructions/MiB <= 10 x floor (whole program)", m.cg.measured && f.cg.measured,
        m.cg.ir_per_mib <= 10.0 * f.cg.ir_per_mib,
        num(m.cg.ir_per_mib / 1e6, 2) + " M vs limit " + num(10.0 * f.cg.ir_per_mib / 1e6, 2) + " M, of which display "
            + num(m.cg.display_per_mib / 1e6, 2) + " M in " + std::to_string(m.cg.frames_full - m.cg.frames_empty)
            + " frames");
    add("callgrind instructions/MiB <= 10 x floor (display frames excluded)", m.cg.measured && f.cg.measured,
        m.cg.ir_per_mib_no_display <= 10.0 * f.cg.ir_per_mib_no_display,
        num(m.cg.ir_per_mib_no_display / 1e6, 2) + " M vs limit " + num(10.0 * f.cg.ir_per_mib_no_display / 1e6, 2)
            + " M");
    // idle_voluntary stays -1 when the idle window was not measured, which leaves this target
    // unevaluated; one voluntary switch is tolerated.
    add("no idle wake-ups (at most 1 in the idle window)", m.idle_voluntary >= 0, m.idle_voluntary <= 1,
        std::to_string(m.idle_voluntary) + " voluntary switches in " + num(m.idle_s, 1) + " s");
    bool have_mem = m.anon_rest_kib >= 0 && m.anon_after_kib >= 0;
    // With 2000 KiB anon at rest and 2600 after, growth is 600, within 1024; if round 1 had left
    // 2550, late is 50, within 128, and the target passes.
    long growth = m.anon_after_kib - m.anon_rest_kib;
    // Without a figure after round 1, late counts as 0 and only the overall growth decides.
    long late = m.anon_after_first_round_kib >= 0 ? m.anon_after_kib - m.anon_after_first_round_kib : 0;
    add("memory flat after the stream (anon growth <= 1 MiB, <= 128 KiB after round 1)", have_mem,
        growth <= 1024 && late <= 128,
        "anon " + std::to_string(m.anon_rest_kib) + " -> " + std::to_string(m.anon_after_kib) + " KiB ("
            + (growth >= 0 ? "+" : "") + std::to_string(growth) + "), after round 1 " + (late >= 0 ? "+" : "")
            + std::to_string(late) + " KiB");
    return t;
}

std::string render_table(const RunInfo& info, const std::vector<Figures>& figs, const std::vector<Target>& targets)
{
    std::ostringstream o;
    o << "mmhook benchmark\n";
    // Meta entries are printed in the order info.meta yields them, keys padded to 16 columns.
    for (const auto& [k, v] : info.meta)
        o << "  " << pad(k + ":", 16) << v << "\n";
    o << "\n";

    const Figures& fl = figs[0];
    // The name column is 40 wide and each contender column 24, right-aligned; the rule under the
    // header spans all of them.
    const std::size_t w0 = 40, wc = 24;
    o << pad("figure", w0);
    for (const auto& f : figs)
        o << pad(f.label, wc, true);
    o << "\n" << std::string(w0 + wc * figs.size(), '-') << "\n";

    struct Row {
        std::string name;
        // Captureless lambdas convert to this plain function pointer, so each row is just a name,
        // an accessor and a format.
        double (*get)(const Figures&);
        int prec;
        bool with_ratio;
    };
    // Memory rows map the -1 'not measured' marker to NaN so it prints as '-'; callgrind rows
    // divide by 1e6 to show millions.
    const Row rows[] = {
        {"latency tmpfs median (us)", [](const Figures& f) { return f.lat_tmpfs.median; }, 1, true},
        {"latency tmpfs p99 (us)", [](const Figures& f) { return f.lat_tmpfs.p99; }, 1, true},
        {"latency tmpfs samples", [](const Figures& f) { return double(f.lat_tmpfs.us.size()); }, 0, false},
        {"latency ext4 median (us)", [](const Figures& f) { return f.lat_ext4.median; }, 1, true},
        {"latency ext4 p99 (us)", [](const Figures& f) { return f.lat_ext4.p99; }, 1, true},
        {"latency ext4 samples", [](const Figures& f) { return double(f.lat_ext4.us.size()); }, 0, false},
        {"throughput (MiB/s, median of rounds)", [](const Figures& f) { return f.mib_s_median; }, 2, true},
        {"hand-offs seen (all rounds)", [](const Figures& f) { return double(f.seen); }, 0, false},
        {"RMC lines sent (all rounds)", [](const Figures& f) { return double(f.expected); }, 0, false},
        {"lost hand-offs", [](const Figures& f) { return double(f.lost); }, 0, false},
        {"CPU user+sys (s per MiB)", [](const Figures& f) { return f.cpu_s_per_mib; }, 4, true},
        {"callgrind instructions (M per MiB)", [](const Figures& f) { return f.cg.ir_per_mib / 1e6; }, 2, true},
        {"  of which display frames (M per MiB)", [](const Figures& f) { return f.cg.display_per_mib / 1e6; }, 2,
         false},
        {"  display frames painted (callgrind run)",
         [](const Figures& f) { return f.cg.measured ? double(f.cg.frames_full) - double(f.cg.frames_empty) : kNaN; },
         0, false},
        {"  excluding display (M per MiB)", [](const Figures& f) { return f.cg.ir_per_mib_no_display / 1e6; }, 2, true},
        {"idle wake-ups (per s)", [](const Figures& f) { return f.wakeups_per_s; }, 2, false},
        {"RSS at rest (MiB)", [](const Figures& f) { return f.rss_rest_kib < 0 ? kNaN : f.rss_rest_kib / 1024.0; }, 2,
         true},
        {"RSS after stream (MiB)",
         [](const Figures& f) { return f.rss_after_kib < 0 ? kNaN : f.rss_after_kib / 1024.0; }, 2, true},
        {"anon memory at rest (MiB)",
         [](const Figures& f) { return f.anon_rest_kib < 0 ? kNaN : f.anon_rest_kib / 1024.0; }, 2, false},
        {"anon memory after stream (MiB)",
         [](const Figures& f) { return f.anon_after_kib < 0 ? kNaN : f.anon_after_kib / 1024.0; }, 2, false},
    };
    for (const auto& row : rows) {
        o << pad(row.name, w0);
        // The floor's value is read once per row, as the denominator for every other column's
        // ratio.
        double fv = row.get(fl);
        for (std::size_t i = 0; i < figs.size(); ++i) {
            const Figures& f = figs[i];
            std::string cell;
            // An unavailable contender shows n/a in every row, whatever its fields hold.
            if (!f.available) {
                cell = "n/a";
            } else {
                double v = row.get(f);
                cell = num(v, row.prec);
                // The floor column (i == 0) never gets a ratio, nor does a missing value.
                if (row.with_ratio && i > 0 && ok(v))
                    cell += " (" + ratio(v, fv) + ")";
            }
            o << pad(cell, wc, true);
        }
        o << "\n";
    }
    o << "\n(xN: ratio to the floor.  gpsd's figures are gpsd and gpspipe together; its latency\n"
         " ends when gpspipe's RMC line reaches the reader, no files are written, so its ext4\n"
         " row repeats the measurement on an unchanged path.  Display frames follow wall time,\n"
         " which callgrind stretches some fifty-fold, so under callgrind they are many more per\n"
         " MiB than in a native run.)\n";

    o << "\ntargets for mmhook\n";
    for (const auto& t : targets) {
        // Verdicts are four characters wide, n/a padded with a space, so the target names line up.
        o << "  " << (t.evaluated ? (t.pass ? "PASS" : "MISS") : "n/a ") << "  " << pad(t.what, 64) << "  " << t.detail
          << "\n";
    }

    // The notes heading is written once, just before the first contender that has notes or was
    // skipped.
    bool any_notes = false;
    for (const auto& f : figs) {
        if (f.notes.empty() && f.available)
            continue;
        if (!any_notes)
            o << "\nnotes\n";
        any_notes = true;
        if (!f.available)
            o << "  " << f.name << ": skipped: " << f.skip_reason << "\n";
        for (const auto& n : f.notes)
            o << "  " << f.name << ": " << n << "\n";
    }
    return o.str();
}

namespace {

    std::string esc(const std::string& s)
    {
        // Escapes a string for JSON and wraps it in quotes; bytes at 0x80 and above pass through
        // unchanged.
        std::string out = "\"";
        for (char c : s) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += c;
                }
            }
        }
        return out + "\"";
    }

    std::string jnum(double v)
    {
        // JSON has no NaN or infinity, so such figures are written as null.
        if (!ok(v))
            return "null";
        char buf[64];
        // Six significant digits: 1234567 is written as 1.23457e+06.
        std::snprintf(buf, sizeof buf, "%.6g", v);
        return buf;
    }

    // Minimal JSON object writer: the constructor writes '{', each member is preceded by a comma
    // (after the first) and a new line indented two past indent_, and close() writes '}' at
    // indent_. close() must be called once before the stream's text is used; nothing closes the
    // object on destruction.
    class Obj {
    public:
        explicit Obj(std::ostringstream& o, int indent)
            : o_(o)
            , indent_(indent)
        {
            o_ << "{";
        }
        // v is written verbatim, so it must already be valid JSON: a number, true or false, or a
        // nested object or array rendered elsewhere.
        Obj& raw(const std::string& k, const std::string& v)
        {
            o_ << (first_ ? "" : ",") << "\n" << std::string(indent_ + 2, ' ') << esc(k) << ": " << v;
            first_ = false;
            return *this;
        }
        Obj& num(const std::string& k, double v) { return raw(k, jnum(v)); }
        Obj& str(const std::string& k, const std::string& v) { return raw(k, esc(v)); }
        void close() { o_ << "\n" << std::string(indent_, ' ') << "}"; }

    private:
        std::ostringstream& o_;
        int indent_;
        bool first_ = true;
    };

    std::string latency_json(const LatencyFigures& l, const LatencyFigures& floor_l, int indent)
    {
        // Ratios are taken against the floor's figures for the same filesystem; for the floor
        // itself they come out as 1, or null when unmeasured.
        std::ostringstream o;
        Obj j(o, indent);
        j.num("samples", double(l.us.size()))
            .num("median_us", l.median)
            .num("p99_us", l.p99)
            .num("mean_us", l.mean)
            .num("min_us", l.min)
            .num("max_us", l.max)
            .num("median_ratio_to_floor", ratio_value(l.median, floor_l.median))
            .num("p99_ratio_to_floor", ratio_value(l.p99, floor_l.p99))
            .num("timeouts", double(l.timeouts))
            .num("mismatches", double(l.mismatches))
            .num("extra_handoffs", double(l.extra))
            .str("filesystem", l.fs_type);
        j.close();
        return o.str();
    }

} // namespace

std::string render_json(const RunInfo& info, const std::vector<Figures>& figs, const std::vector<Target>& targets)
{
    std::ostringstream o;
    Obj root(o, 0);
    {
        // Each nested object is written into its own stream at a deeper indent and then inserted
        // with raw, which keeps every level's commas and braces apart.
        std::ostringstream m;
        Obj mo(m, 2);
        for (const auto& [k, v] : info.meta)
            mo.str(k, v);
        mo.num("latency_samples_tmpfs", info.latency_samples)
            .num("latency_samples_ext4", info.latency_samples_ext4)
            .num("stream_mib", info.stream_mib)
            .num("stream_rounds", info.stream_rounds)
            .num("callgrind_stream_mib", info.callgrind_mib)
            .num("idle_seconds", info.idle_s);
        mo.close();
        root.raw("meta", m.str());
    }
    // Every ratio in the JSON is taken against figs[0].
    const Figures& fl = figs[0];
    {
        std::ostringstream c;
        Obj co(c, 2);
        for (const auto& f : figs) {
            std::ostringstream x;
            Obj xo(x, 4);
            xo.str("label", f.label).raw("available", f.available ? "true" : "false");
            // A skipped contender gets only its label, availability and skip reason, and the loop
            // moves on.
            if (!f.available) {
                xo.str("skip_reason", f.skip_reason);
                xo.close();
                co.raw(f.name, x.str());
                continue;
            }
            xo.raw("latency_tmpfs", latency_json(f.lat_tmpfs, fl.lat_tmpfs, 6));
            xo.raw("latency_ext4", latency_json(f.lat_ext4, fl.lat_ext4, 6));
            {
                std::ostringstream t;
                Obj to(t, 6);
                to.num("mib_per_s_median", f.mib_s_median)
                    .num("ratio_to_floor", ratio_value(f.mib_s_median, fl.mib_s_median))
                    .num("rmc_lines_sent", double(f.expected))
                    .num("handoffs_seen", double(f.seen))
                    .num("lost", double(f.lost))
                    .num("extra", double(f.extra))
                    .raw("last_sentence_ok", f.content_ok ? "true" : "false");
                // Arrays have no writer of their own; elements are joined by hand with ', '
                // between them.
                std::string rounds = "[";
                for (std::size_t i = 0; i < f.rounds.size(); ++i) {
                    const auto& r = f.rounds[i];
                    std::ostringstream rs;
                    Obj ro(rs, 8);
                    ro.num("bytes", double(r.bytes))
                        .num("seconds", r.seconds)
                        .num("mib_per_s", r.mib_s)
                        .num("rmc_lines_sent", double(r.expected))
                        .num("handoffs_seen", double(r.seen))
                        .num("cpu_user_sys_s", r.cpu_s)
                        .num("cpu_schedstat_s", r.cpu_sched_s)
                        .raw("last_sentence_ok", r.content_ok ? "true" : "false");
                    ro.close();
                    rounds += (i ? ", " : "") + rs.str();
                }
                to.raw("rounds", rounds + "]");
                to.close();
                xo.raw("throughput", t.str());
            }
            {
                std::ostringstream t;
                Obj to(t, 6);
                to.num("user_sys_s_per_mib", f.cpu_s_per_mib)
                    .num("ratio_to_floor", ratio_value(f.cpu_s_per_mib, fl.cpu_s_per_mib))
                    .num("schedstat_s_per_mib", f.cpu_sched_s_per_mib)
                    .raw("callgrind_measured", f.cg.measured ? "true" : "false")
                    .num("callgrind_instructions_per_mib", f.cg.ir_per_mib)
                    .num("callgrind_ratio_to_floor", ratio_value(f.cg.ir_per_mib, fl.cg.ir_per_mib))
                    .num("callgrind_display_instructions_per_mib", f.cg.display_per_mib)
                    .num("callgrind_display_frames", double(f.cg.frames_full) - double(f.cg.frames_empty))
                    .num("callgrind_instructions_per_mib_without_display", f.cg.ir_per_mib_no_display)
                    .num("callgrind_without_display_ratio_to_floor",
                         ratio_value(f.cg.ir_per_mib_no_display, fl.cg.ir_per_mib_no_display))
                    .num("callgrind_ir_stream_run", double(f.cg.ir_full))
                    .num("callgrind_ir_empty_run", double(f.cg.ir_empty))
                    .num("callgrind_stream_mib", f.cg.stream_mib)
                    .num("callgrind_handoffs_expected", double(f.cg.handoffs_expected))
                    .num("callgrind_handoffs_seen", double(f.cg.handoffs_seen));
                // Stream-run files are listed first, then empty-run files.
                std::string files = "[";
                for (std::size_t i = 0; i < f.cg.files_full.size(); ++i)
                    files += (i ? ", " : "") + esc(f.cg.files_full[i]);
                for (const auto& e : f.cg.files_empty)
                    files += ", " + esc(e);
                to.raw("callgrind_files", files + "]");
                to.close();
                xo.raw("cpu", t.str());
            }
            {
                std::ostringstream t;
                Obj to(t, 6);
                // Idle and memory counters that were never set keep -1 and are written as -1, not
                // null.
                to.num("seconds", f.idle_s)
                    .num("voluntary_switches", double(f.idle_voluntary))
                    .num("involuntary_switches", double(f.idle_involuntary))
                    .num("wakeups_per_s", f.wakeups_per_s)
                    .num("handoffs_during_idle", double(f.idle_handoffs))
                    .num("rss_rest_kib", double(f.rss_rest_kib))
                    .num("rss_after_stream_kib", double(f.rss_after_kib))
                    .num("rss_ratio_to_floor_at_rest", ratio_value(f.rss_rest_kib, fl.rss_rest_kib))
                    .num("anon_rest_kib", double(f.anon_rest_kib))
                    .num("anon_after_first_round_kib", double(f.anon_after_first_round_kib))
                    .num("anon_after_stream_kib", double(f.anon_after_kib));
                to.close();
                xo.raw("idle_and_memory", t.str());
            }
            std::string notes = "[";
            for (std::size_t i = 0; i < f.notes.size(); ++i)
                notes += (i ? ", " : "") + esc(f.notes[i]);
            xo.raw("notes", notes + "]");
            xo.close();
            co.raw(f.name, x.str());
        }
        co.close();
        root.raw("contenders", c.str());
    }
    std::string ts = "[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        std::ostringstream x;
        Obj xo(x, 4);
        xo.str("target", t.what)
            .raw("evaluated", t.evaluated ? "true" : "false")
            .raw("pass", t.pass ? "true" : "false")
            .str("detail", t.detail);
        xo.close();
        // Each target object starts on its own line at four spaces, and the closing bracket is
        // placed at two to match the root's member indent.
        ts += std::string(i ? "," : "") + "\n    " + x.str();
    }
    root.raw("targets", ts + "\n  ]");
    root.close();
    // A trailing newline so the output ends in one.
    return o.str() + "\n";
}

} // namespace bench
