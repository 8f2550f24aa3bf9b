// mmhook-bench: measures mmhook against the least work the job needs (our
// floor program) and against gpsd + gpspipe, in one run, taking turns so
// that the noise of a shared machine lands on all three alike.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "contender.h"
#include "measure.h"
#include "nmea.h"
#include "process.h"
#include "report.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

struct Options {
    std::string mmhook, floor, out = "mmhook-bench-out", json, tmpfs = "/dev/shm", ext4;
    int samples = 2000, samples_ext4 = 1000, per_round = 20, rounds = 3, baud = 4800, nice = 0;
    double stream_mib = 16, callgrind_mib = 1, idle_s = 10;
    bool callgrind = true;
    std::vector<std::string> only = {"floor", "mmhook", "gpsd"};
    std::vector<std::pair<std::string, std::string>> meta;
};

[[noreturn]] void usage(const char* why)
{
    if (why)
        std::cerr << "mmhook-bench: " << why << "\n";
    std::cerr << "usage: mmhook-bench [--mmhook PATH] [--floor PATH] [--out DIR] [--json PATH]\n"
                 "                    [--tmpfs DIR] [--ext4 DIR] [--samples N] [--samples-ext4 N]\n"
                 "                    [--per-round N] [--stream-mib N] [--rounds N] [--idle-s S]\n"
                 "                    [--callgrind-mib N] [--no-callgrind] [--only floor,mmhook,gpsd]\n"
                 "                    [--baud N] [--nice N] [--quick] [--meta KEY=VALUE]...\n";
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "--mmhook")
            o.mmhook = val();
        else if (a == "--floor")
            o.floor = val();
        else if (a == "--out")
            o.out = val();
        else if (a == "--json")
            o.json = val();
        else if (a == "--tmpfs")
            o.tmpfs = val();
        else if (a == "--ext4")
            o.ext4 = val();
        else if (a == "--samples")
            o.samples = std::stoi(val());
        else if (a == "--samples-ext4")
            o.samples_ext4 = std::stoi(val());
        else if (a == "--per-round")
            o.per_round = std::max(1, std::stoi(val()));
        else if (a == "--stream-mib")
            o.stream_mib = std::stod(val());
        else if (a == "--rounds")
            o.rounds = std::max(1, std::stoi(val()));
        else if (a == "--idle-s")
            o.idle_s = std::stod(val());
        else if (a == "--callgrind-mib")
            o.callgrind_mib = std::stod(val());
        else if (a == "--no-callgrind")
            o.callgrind = false;
        else if (a == "--baud")
            o.baud = std::stoi(val());
        else if (a == "--nice")
            o.nice = std::stoi(val());
        else if (a == "--only") {
            o.only.clear();
            std::stringstream ss(val());
            for (std::string part; std::getline(ss, part, ',');)
                o.only.push_back(part);
        } else if (a == "--quick") {
            // For checking the bench itself; too few samples for figures.
            o.samples = 200;
            o.samples_ext4 = 100;
            o.stream_mib = 2;
            o.rounds = 1;
            o.idle_s = 2;
            o.callgrind_mib = 0.25;
        } else if (a == "--meta") {
            std::string kv = val();
            auto eq = kv.find('=');
            if (eq == std::string::npos)
                usage("--meta wants KEY=VALUE");
            o.meta.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (a == "-h" || a == "--help")
            usage(nullptr);
        else
            usage(("unknown option " + a).c_str());
    }
    return o;
}

std::string fs_type_of(const std::string& path)
{
    struct statfs s { };
    if (statfs(path.c_str(), &s) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x01021994UL:
        return "tmpfs";
    case 0xEF53UL:
        return "ext4";
    case 0x9123683EUL:
        return "btrfs";
    case 0x58465342UL:
        return "xfs";
    case 0x794C7630UL:
        return "overlayfs";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "fs 0x%lx", static_cast<unsigned long>(s.f_type));
        return buf;
    }
    }
}

std::string first_line_with(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            auto colon = line.find(':');
            std::string v = colon == std::string::npos ? line : line.substr(colon + 1);
            v.erase(0, v.find_first_not_of(" \t"));
            return v;
        }
    }
    return "";
}

std::string loadavg()
{
    std::string s = read_file("/proc/loadavg");
    auto third = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);
    return s.substr(0, third);
}

std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// An interrupted run cannot tidy up from its signal handler; the next run
// removes what a run that is no longer alive left behind.
void remove_stale_folders(const std::string& parent, const std::string& prefix)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        std::string pid = name.substr(prefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (fs::exists("/proc/" + pid))
            continue;
        fs::remove_all(entry.path(), ec);
    }
}

bool executable(const std::string& p)
{
    return !p.empty() && access(p.c_str(), X_OK) == 0;
}

void log(const std::string& s)
{
    std::cerr << "[" << std::fixed;
    std::cerr.precision(1);
    static double t0 = now_s();
    std::cerr << now_s() - t0 << " s] " << s << std::endl;
}

struct Instance {
    std::unique_ptr<Contender> c;
    std::size_t fig; // index into the figures
};

void callgrind_phase(Figures& fig, const Tools& tools, const Options& o, const std::string& tmp_base,
                     const std::string& logdir)
{
    // The stream run and the empty run start and warm up alike; the
    // difference is what the stream itself cost.
    NmeaSource stream_source(4242);
    Stream stream = make_stream(stream_source, static_cast<std::size_t>(o.callgrind_mib * kMiB));
    fig.cg.stream_mib = static_cast<double>(stream.bytes.size()) / kMiB;
    fig.cg.handoffs_expected = static_cast<long>(stream.rmc_lines);
    for (int full = 0; full < 2; ++full) {
        ContenderConfig cfg;
        cfg.kind = fig.kind;
        cfg.id = "cg-" + fig.name + (full ? "-stream" : "-empty");
        cfg.workdir = tmp_base + "/" + cfg.id;
        cfg.logdir = logdir;
        cfg.baud = o.baud;
        cfg.callgrind = true;
        Contender c(cfg, tools);
        NmeaSource warm(99);
        log(fig.name + ": callgrind " + (full ? "stream" : "empty") + " run");
        c.start();
        c.await_ready(warm, 600.0);
        if (full) {
            StreamRound r = run_stream(c, stream, 600.0);
            fig.cg.handoffs_seen = r.seen;
            if (r.seen != r.expected)
                fig.notes.push_back("callgrind stream run: " + std::to_string(r.seen) + " of "
                                    + std::to_string(r.expected) + " hand-offs");
        }
        c.stop(300.0);
        for (const auto& n : c.notes())
            fig.notes.push_back("callgrind " + cfg.id + ": " + n);
        auto files = c.callgrind_files();
        unsigned long long total = callgrind_total(files);
        (full ? fig.cg.ir_full : fig.cg.ir_empty) = total;
        (full ? fig.cg.display_full : fig.cg.display_empty)
            = callgrind_display(files, full ? &fig.cg.frames_full : &fig.cg.frames_empty);
        (full ? fig.cg.files_full : fig.cg.files_empty) = files;
    }
    fig.cg.measured = true;
    auto per_mib = [&](unsigned long long a, unsigned long long b) {
        return (static_cast<double>(a) - static_cast<double>(b)) / fig.cg.stream_mib;
    };
    fig.cg.ir_per_mib = per_mib(fig.cg.ir_full, fig.cg.ir_empty);
    fig.cg.display_per_mib = per_mib(fig.cg.display_full, fig.cg.display_empty);
    fig.cg.ir_per_mib_no_display = fig.cg.ir_per_mib - fig.cg.display_per_mib;
}

} // namespace

int main(int argc, char** argv)
{
    Options o = parse(argc, argv);
    install_cleanup();
    // On a machine others are using, a higher priority for the driver and,
    // by inheritance, every contender keeps their figures closer to their
    // own costs; all get the same, so the comparison stays fair.
    if (o.nice != 0 && setpriority(PRIO_PROCESS, 0, o.nice) != 0) {
        std::cerr << "mmhook-bench: cannot set niceness " << o.nice << ": " << std::strerror(errno) << "\n";
        return 1;
    }

    std::error_code ec;
    fs::create_directories(o.out, ec);
    std::string out = fs::absolute(o.out).string();
    std::string logdir = out + "/logs";
    fs::remove_all(logdir, ec);
    fs::create_directories(logdir, ec);
    if (o.json.empty())
        o.json = out + "/bench-results.json";
    if (o.ext4.empty())
        o.ext4 = out;
    o.ext4 = fs::absolute(o.ext4).string();
    o.tmpfs = fs::absolute(o.tmpfs).string();

    Tools tools;
    tools.floor
        = o.floor.empty() ? (fs::read_symlink("/proc/self/exe").parent_path() / "mmhook-floor").string() : o.floor;
    // Children start in their own working folders, so relative paths would miss.
    tools.mmhook = o.mmhook.empty() ? "" : fs::absolute(o.mmhook).string();
    tools.floor = fs::absolute(tools.floor).string();
    if (!executable(tools.floor)) {
        std::cerr << "mmhook-bench: floor program not found at " << tools.floor << "\n";
        return 1;
    }

    auto wanted = [&](const char* n) { return std::find(o.only.begin(), o.only.end(), n) != o.only.end(); };
    std::vector<Figures> figs(3);
    figs[0].kind = Kind::Floor, figs[0].name = "floor", figs[0].label = "floor";
    figs[1].kind = Kind::Mmhook, figs[1].name = "mmhook", figs[1].label = "mmhook";
    figs[2].kind = Kind::Gpsd, figs[2].name = "gpsd", figs[2].label = "gpsd+gpspipe";
    for (auto& f : figs)
        if (!wanted(f.name.c_str()))
            f.available = false, f.skip_reason = "left out by --only";
    if (figs[1].available && !executable(tools.mmhook)) {
        figs[1].available = false;
        figs[1].skip_reason = tools.mmhook.empty() ? "no mmhook binary given (--mmhook), not built yet?"
                                                   : "mmhook binary not found at " + tools.mmhook;
    }
    if (figs[2].available && (!executable(tools.gpsd) || !executable(tools.gpspipe))) {
        figs[2].available = false;
        figs[2].skip_reason = "gpsd or gpspipe not installed (Debian packages gpsd, gpsd-clients)";
    }
    if (o.callgrind && !executable(tools.valgrind)) {
        o.callgrind = false;
        for (auto& f : figs)
            f.notes.push_back("valgrind not installed: no callgrind figures");
    }

    remove_stale_folders(o.tmpfs, "mmhook-bench-");
    remove_stale_folders(o.ext4, "mmhook-bench-work-");
    std::string tmp_base = o.tmpfs + "/mmhook-bench-" + std::to_string(getpid());
    std::string ext4_base = o.ext4 + "/mmhook-bench-work-" + std::to_string(getpid());
    std::string tmp_fs = fs_type_of(o.tmpfs), ext4_fs = fs_type_of(o.ext4);

    RunInfo info;
    utsname u {};
    uname(&u);
    info.meta["date"] = utc_now();
    info.meta["kernel"] = std::string(u.release);
    info.meta["cpu"] = first_line_with("/proc/cpuinfo", "model name") + ", "
        + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " online";
    info.meta["load at start"] = loadavg();
    info.meta["niceness"] = std::to_string(getpriority(PRIO_PROCESS, 0));
    info.meta["tmpfs folder"] = tmp_base + " (" + tmp_fs + ")";
    info.meta["ext4 folder"] = ext4_base + " (" + ext4_fs + ")";
    info.meta["mmhook"] = tools.mmhook.empty() ? "-" : tools.mmhook;
    for (const auto& [k, v] : o.meta)
        info.meta[k] = v;
    info.latency_samples = o.samples;
    info.latency_samples_ext4 = o.samples_ext4;
    info.stream_rounds = o.rounds;
    info.stream_mib = o.stream_mib;
    info.callgrind_mib = o.callgrind ? o.callgrind_mib : 0;
    info.idle_s = o.idle_s;
    if (tmp_fs != "tmpfs")
        figs[0].notes.push_back("the tmpfs folder is on " + tmp_fs);
    if (ext4_fs != "ext4")
        figs[0].notes.push_back("the ext4 folder is on " + ext4_fs);

    int status = 0;
    std::vector<Instance> main_set, ext4_set;
    try {
        // ---- start everything, each on its own pseudo-terminal ----
        for (std::size_t i = 0; i < figs.size(); ++i) {
            if (!figs[i].available)
                continue;
            for (int on_ext4 = 0; on_ext4 < 2; ++on_ext4) {
                if (on_ext4 && figs[i].kind == Kind::Gpsd)
                    continue; // writes no files
                ContenderConfig cfg;
                cfg.kind = figs[i].kind;
                cfg.id = figs[i].name + (on_ext4 ? "-ext4" : "-tmpfs");
                cfg.workdir = (on_ext4 ? ext4_base : tmp_base) + "/" + cfg.id;
                cfg.logdir = logdir;
                cfg.baud = o.baud;
                auto c = std::make_unique<Contender>(cfg, tools);
                NmeaSource warm(7 + i);
                try {
                    log("starting " + cfg.id);
                    c->start();
                    c->await_ready(warm, 60.0);
                } catch (const BenchError& e) {
                    figs[i].available = false;
                    figs[i].skip_reason = std::string("did not start: ") + e.what();
                    log(figs[i].skip_reason);
                    break;
                }
                (on_ext4 ? ext4_set : main_set).push_back({std::move(c), i});
            }
        }
        const double started = now_s();
        // Drop instances of contenders that failed on either folder.
        auto prune = [&](std::vector<Instance>& set) {
            std::erase_if(set, [&](const Instance& x) { return !figs[x.fig].available; });
        };
        prune(main_set);
        prune(ext4_set);

        auto collect_notes = [&](std::vector<Instance>& set) {
            for (auto& x : set) {
                for (const auto& n : x.c->notes())
                    figs[x.fig].notes.push_back(x.c->id() + ": " + n);
                if (x.c->failed())
                    figs[x.fig].notes.push_back(x.c->id() + " FAILED: " + x.c->failure());
            }
        };

        // ---- 1. latency, tmpfs then ext4 ----
        NmeaSource lat_source(2024);
        {
            log("latency on " + tmp_fs + ": " + std::to_string(o.samples) + " samples each");
            std::vector<Contender*> cs;
            std::vector<LatencyFigures*> out;
            for (auto& x : main_set) {
                cs.push_back(x.c.get());
                out.push_back(&figs[x.fig].lat_tmpfs);
                figs[x.fig].lat_tmpfs.fs_type = tmp_fs;
            }
            measure_latency(cs, out, o.samples, o.per_round, lat_source);
        }
        {
            log("latency on " + ext4_fs + ": " + std::to_string(o.samples_ext4) + " samples each");
            std::vector<Contender*> cs;
            std::vector<LatencyFigures*> out;
            for (auto& x : ext4_set) {
                cs.push_back(x.c.get());
                out.push_back(&figs[x.fig].lat_ext4);
                figs[x.fig].lat_ext4.fs_type = ext4_fs;
            }
            for (auto& x : main_set) {
                if (figs[x.fig].kind != Kind::Gpsd)
                    continue;
                cs.push_back(x.c.get());
                out.push_back(&figs[x.fig].lat_ext4);
                figs[x.fig].lat_ext4.fs_type = "none (no files)";
            }
            measure_latency(cs, out, o.samples_ext4, o.per_round, lat_source);
        }
        for (auto& x : ext4_set)
            x.c->stop(10.0);
        collect_notes(ext4_set);
        ext4_set.clear();

        // ---- memory at rest, before the streams ----
        for (auto& x : main_set)
            x.c->settle(0.5, 2.0);
        for (auto& x : main_set) {
            ProcSample now = x.c->sample();
            figs[x.fig].rss_rest_kib = now.rss_kib;
            figs[x.fig].anon_rest_kib = now.anon_kib;
        }

        // ---- 2. throughput, rounds taking turns ----
        for (int round = 0; round < o.rounds; ++round) {
            NmeaSource src(5000 + static_cast<std::uint64_t>(round), 1800000000 + round * 400000);
            Stream s = make_stream(src, static_cast<std::size_t>(o.stream_mib * kMiB));
            for (std::size_t k = 0; k < main_set.size(); ++k) {
                auto& x = main_set[(k + static_cast<std::size_t>(round)) % main_set.size()];
                Figures& f = figs[x.fig];
                if (x.c->failed())
                    continue;
                log("stream round " + std::to_string(round + 1) + "/" + std::to_string(o.rounds) + ": " + x.c->id());
                try {
                    StreamRound r = run_stream(*x.c, s, 20.0);
                    f.rounds.push_back(r);
                    if (round == 0)
                        f.anon_after_first_round_kib = x.c->sample().anon_kib;
                } catch (const BenchError& e) {
                    x.c->fail(std::string("stream: ") + e.what());
                }
            }
        }
        sleep_s(1.0);
        for (auto& x : main_set) {
            Figures& f = figs[x.fig];
            ProcSample s = x.c->sample();
            f.rss_after_kib = s.rss_kib;
            f.anon_after_kib = s.anon_kib;
            std::vector<double> rates;
            double cpu = 0, cpu_sched = 0, mib = 0;
            for (const auto& r : f.rounds) {
                rates.push_back(r.mib_s);
                f.expected += r.expected;
                f.seen += r.seen;
                f.lost += std::max(0L, r.expected - r.seen);
                f.extra += std::max(0L, r.seen - r.expected);
                f.content_ok = f.content_ok && r.content_ok;
                cpu += r.cpu_s;
                cpu_sched += r.cpu_sched_s;
                mib += static_cast<double>(r.bytes) / kMiB;
            }
            f.mib_s_median = median_of(rates);
            if (mib > 0) {
                f.cpu_s_per_mib = cpu / mib;
                f.cpu_sched_s_per_mib = cpu_sched / mib;
            }
        }
        // ---- 4. idle: all at once, nobody is fed ----
        // Last, when every contender has done all its work and is well past
        // start-up: what is measured is the steady state of an open port with
        // no data, not one-off clean-ups that follow start-up or a burst.
        {
            // Qt clears its pixmap cache once, 30 s after the window's first
            // paint; a short run waits until such start-up one-offs are over.
            constexpr double kPastStartup = 40.0;
            if (now_s() - started < kPastStartup) {
                log("waiting until every contender is " + std::to_string(int(kPastStartup)) + " s old");
                sleep_s(kPastStartup - (now_s() - started));
            }
            log("idle for " + std::to_string(o.idle_s) + " s");
            for (auto& x : main_set)
                x.c->settle(0.2, 2.0);
            std::vector<ProcSample> before;
            for (auto& x : main_set)
                before.push_back(x.c->sample());
            double t0 = now_s();
            sleep_s(o.idle_s);
            double t1 = now_s();
            for (std::size_t k = 0; k < main_set.size(); ++k) {
                auto& x = main_set[k];
                Figures& f = figs[x.fig];
                ProcSample after = x.c->sample();
                f.idle_s = t1 - t0;
                f.idle_voluntary = after.voluntary - before[k].voluntary;
                f.idle_involuntary = after.involuntary - before[k].involuntary;
                f.wakeups_per_s = static_cast<double>(f.idle_voluntary) / f.idle_s;
                f.idle_handoffs = x.c->watch().drain();
                if (!x.c->alive())
                    x.c->fail("ended while idle");
            }
        }

        for (auto& x : main_set)
            x.c->stop(10.0);
        collect_notes(main_set);
        main_set.clear();

        // ---- 3. callgrind, one contender at a time (counts, not times) ----
        if (o.callgrind) {
            for (auto& f : figs) {
                if (!f.available)
                    continue;
                try {
                    callgrind_phase(f, tools, o, tmp_base, logdir);
                } catch (const BenchError& e) {
                    f.notes.push_back(std::string("callgrind failed: ") + e.what());
                }
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "mmhook-bench: " << e.what() << "\n";
        status = 1;
    }
    main_set.clear();
    ext4_set.clear();
    fs::remove_all(tmp_base, ec);
    fs::remove_all(ext4_base, ec);

    info.meta["load at end"] = loadavg();
    auto targets = evaluate_targets(figs);
    std::string table = render_table(info, figs, targets);
    std::string json = render_json(info, figs, targets);
    std::cout << table << std::flush;
    std::ofstream(out + "/bench-results.txt") << table;
    std::ofstream(o.json) << json;
    {
        // Every latency sample, in the order taken, for looking at the tails.
        std::ofstream csv(out + "/latency-samples.csv");
        csv << "contender,folder,sample,microseconds\n";
        for (const auto& f : figs) {
            for (std::size_t i = 0; i < f.lat_tmpfs.us.size(); ++i)
                csv << f.name << ",tmpfs," << i << "," << f.lat_tmpfs.us[i] << "\n";
            for (std::size_t i = 0; i < f.lat_ext4.us.size(); ++i)
                csv << f.name << ",ext4," << i << "," << f.lat_ext4.us[i] << "\n";
        }
    }
    std::cout << "\nJSON: " << o.json << "\nlatency samples: " << out << "/latency-samples.csv"
              << "\nlogs and callgrind profiles: " << logdir << "\n";
    return status;
}
