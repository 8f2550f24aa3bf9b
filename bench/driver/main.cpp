// mmhook-bench: measures mmhook against the least work the job needs (the
// floor program) and against gpsd + gpspipe, in one run, taking turns so
// that the noise of a shared machine lands on every contender alike.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "bench/driver/BenchOptions.h"
#include "bench/driver/CallgrindProfile.h"
#include "bench/driver/Clock.h"
#include "bench/driver/Contender.h"
#include "bench/driver/Measurements.h"
#include "bench/driver/Report.h"

namespace fs = std::filesystem;

namespace {

// The functions whose inclusive cost is the window's display work; the
// first is called once per repaint.
const std::vector<std::string> kDisplayEntryPoints = {
    "QWidgetRepaintManager::paintAndFlush()",
    "QLineEdit::setText(QString const&)",
};

// Qt clears its pixmap cache once, 30 s after the window's first paint; the
// idle window waits until such start-up one-offs are over.
constexpr double kPastStartup = 40.0;

// Pairs a running contender with the Figures entry its results go to. The pointer aims into
// Run::figures, so that vector must not grow or reallocate once StartAll has taken these
// addresses.
struct Instance {
    std::unique_ptr<Contender> contender;
    Figures* figures;
};

// Carries the benchmark's state from Prepare through the measuring steps to WriteResults. main
// holds the tmpfs instance of every started contender. ext4 holds the second instance of the floor
// and plain mmhook, which MeasureLatency stops and clears once the ext4 pass is done.
struct Run {
    BenchOptions options;
    Tools tools;
    // tmpfsBase and ext4Base are per-run folders named with the driver's pid. tmpfsType and
    // ext4Type are what statfs reports for their parent folders, and these can differ from the
    // folders' names.
    std::string out, logdir, tmpfsBase, ext4Base, tmpfsType, ext4Type;
    std::vector<Figures> figures;
    std::vector<Instance> main, ext4;
};

void Log(const std::string& s)
{
    // The static is set on the first call, so times count from the first logged line, not from
    // program start. A line logged 2.34 s after the first one prints as "[2.3 s] ...".
    static const double start = Clock::Now();
    std::fprintf(stderr, "[%.1f s] %s\n", Clock::Now() - start, s.c_str());
}

// Maps statfs's f_type to a name for the three known types. Any other type comes back as "fs 0x"
// plus its hex value, and a failed statfs as "unknown". In both cases Prepare adds a note when the
// type is not the one expected.
std::string FilesystemType(const std::string& path)
{
    struct statfs s { };
    if (statfs(path.c_str(), &s) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(s.f_type)) {
    case 0x01021994UL:
        return "tmpfs";
    case 0xEF53UL:
        return "ext4";
    case 0x794C7630UL:
        return "overlayfs";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "fs 0x%lx", static_cast<unsigned long>(s.f_type));
    return buf;
}

std::string LoadAverage()
{
    // If the file cannot be read, the three fields stay empty and the result is just two spaces.
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string CpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("model name"))
            return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string UtcNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool Executable(const std::string& path)
{
    // An empty path counts as not executable; this is how ChooseContenders sees that no mmhook
    // binary was given.
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Network sources came with a later mmhook; its --help names them.
bool TakesNetworkPorts(const std::string& mmhook)
{
    ChildProcess::Request request;
    request.argv = {mmhook, "--help"};
    request.environment = {"QT_QPA_PLATFORM=offscreen"};
    ChildProcess help(request);
    std::string text = help.Finish(std::chrono::seconds(30)).output;
    return text.find("tcp://") != std::string::npos && text.find("gpsd://") != std::string::npos;
}

// An interrupted run cannot tidy up from its signal handler; the next run
// removes what a run that is no longer alive left behind.
void RemoveStaleFolders(const std::string& parent, const std::string& prefix)
{
    // Errors go to ec, so a missing parent folder simply yields no entries instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        std::string name = entry.path().filename().string();
        // min keeps substr in range for names shorter than the prefix. A folder is removed only if
        // the rest of its name is all digits and /proc has no entry for that pid. For example,
        // "mmhook-bench-4711" with no /proc/4711 is removed. "mmhook-bench-work-12" is kept under
        // the tmpfs prefix, because "work-12" is not all digits.
        std::string pid = name.substr(std::min(name.size(), prefix.size()));
        if (name.starts_with(prefix) && !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos
            && !fs::exists("/proc/" + pid))
            fs::remove_all(entry.path(), ec);
    }
}

// A Figures entry for a contender that will not be measured, kept so the report can give the
// reason.
Figures Absent(ContenderPlan plan, std::string why)
{
    Figures f;
    f.plan = std::move(plan);
    f.available = false;
    f.skipReason = std::move(why);
    return f;
}

// The contenders, the floor first, each measured unless it cannot be.
std::vector<Figures> ChooseContenders(const BenchOptions& o, const Tools& tools)
{
    using K = ContenderKind;
    // Plans are in report order, floor first. mmhook, mmhook-tcp and mmhook-gpsd all run the
    // --mmhook binary; mmhook-before runs --mmhook-before.
    const std::vector<ContenderPlan> plans = {
        {K::Floor, "floor", "floor", tools.floor},
        {K::Mmhook, "mmhook", "mmhook", o.mmhook},
        {K::Mmhook, "mmhook-before", "mmhook-before", o.mmhookBefore},
        {K::MmhookTcp, "mmhook-tcp", "mmhook tcp://", o.mmhook},
        {K::MmhookGpsd, "mmhook-gpsd", "mmhook gpsd://", o.mmhook},
        {K::Gpsd, "gpsd", "gpsd+gpspipe", tools.gpsd},
    };
    bool haveGpsd = Executable(tools.gpsd) && Executable(tools.gpspipe);
    std::vector<Figures> figures;
    for (const auto& plan : plans) {
        // The floor is measured whatever --only says. Any other plan left out by --only is listed
        // as absent, except mmhook-before when no binary was given for it; that one is not listed
        // at all.
        if (!o.Wants(plan.name) && plan.kind != K::Floor) {
            if (plan.name != "mmhook-before" || !plan.program.empty())
                figures.push_back(Absent(plan, "left out by --only"));
        } else if (plan.name == "mmhook-before" && plan.program.empty()) {
            continue; // asked for with --mmhook-before only
        } else if (!Executable(plan.program)) {
            figures.push_back(Absent(plan,
                                     plan.program.empty() ? "no mmhook binary given (--mmhook), not built?"
                                                          : "no program at " + plan.program));
        } else if ((plan.kind == K::Gpsd || plan.kind == K::MmhookGpsd) && !haveGpsd) {
            figures.push_back(Absent(plan, "gpsd or gpspipe not installed (Debian packages gpsd, gpsd-clients)"));
        } else if ((plan.kind == K::MmhookTcp || plan.kind == K::MmhookGpsd) && !TakesNetworkPorts(plan.program)) {
            figures.push_back(Absent(plan, "this mmhook takes no network ports (its --help names no tcp://)"));
        } else {
            Figures f;
            f.plan = plan;
            figures.push_back(f);
        }
    }
    return figures;
}

// Names the instance "<plan>-<folder>", e.g. "mmhook-tmpfs", so the id, work folder and logs
// differ between the tmpfs and ext4 copies. It then starts the processes and waits up to 60 s for
// the first hand-off. StartAll catches a BenchError thrown here.
std::unique_ptr<Contender> StartOne(Run& run, Figures& f, const std::string& base, const std::string& folder)
{
    ContenderSetup setup;
    setup.plan = f.plan;
    setup.id = f.plan.name + "-" + folder;
    setup.workdir = base + "/" + setup.id;
    setup.logdir = run.logdir;
    setup.baud = run.options.baud;
    auto c = std::make_unique<Contender>(setup, run.tools);
    ReceiverTraffic warm(7 + run.main.size() + run.ext4.size());
    Log("starting " + setup.id);
    c->Start();
    c->AwaitReady(warm, 60.0);
    return c;
}

// Every contender on tmpfs; those whose own path is the serial one with
// files also on ext4 (the network paths end in the same files).
void StartAll(Run& run)
{
    for (auto& f : run.figures) {
        if (!f.available)
            continue;
        // Only the floor and plain mmhook get a second instance on ext4, and none is started when
        // samplesExt4 is zero.
        bool onExt4 = f.plan.kind == ContenderKind::Floor || f.plan.kind == ContenderKind::Mmhook;
        try {
            auto c = StartOne(run, f, run.tmpfsBase, "tmpfs");
            // Both instances start before either is stored. If the ext4 start throws, the tmpfs
            // one is destroyed when the scope ends, and the whole plan is marked unavailable
            // rather than half measured.
            auto e = onExt4 && run.options.samplesExt4 > 0 ? StartOne(run, f, run.ext4Base, "ext4") : nullptr;
            run.main.push_back({std::move(c), &f});
            if (e)
                run.ext4.push_back({std::move(e), &f});
        } catch (const BenchError& e) {
            f.available = false;
            f.skipReason = std::string("did not start: ") + e.what();
            Log(f.plan.name + ": " + f.skipReason);
        }
    }
}

// Copies each contender's notes, and its failure if any, into its Figures, prefixed with its id.
// It must run before the set is cleared, because the notes live in the Contender.
void CollectNotes(std::vector<Instance>& set)
{
    for (auto& x : set) {
        for (const auto& n : x.contender->Notes())
            x.figures->notes.push_back(x.contender->Id() + ": " + n);
        if (x.contender->Failed())
            x.figures->notes.push_back(x.contender->Id() + " FAILED: " + x.contender->Failure());
    }
}

// Runs two passes with one shared source. The first pass covers the tmpfs instance of every
// contender. The second covers the ext4 instances, plus the tmpfs gpsd instance as a reference,
// since gpsd writes no files. After the second pass the ext4 instances are stopped, their notes
// kept and the set cleared.
void MeasureLatency(Run& run)
{
    ReceiverTraffic source(2024);
    std::vector<Contender*> contenders;
    std::vector<LatencyFigures*> out;
    for (auto& x : run.main) {
        contenders.push_back(x.contender.get());
        out.push_back(&x.figures->latencyTmpfs);
        x.figures->latencyTmpfs.filesystem = run.tmpfsType;
    }
    Log("latency on " + run.tmpfsType + ": " + std::to_string(run.options.samples) + " samples each");
    Measurements::Latency(contenders, out, run.options.samples, run.options.perRound, source);

    contenders.clear();
    out.clear();
    for (auto& x : run.ext4) {
        contenders.push_back(x.contender.get());
        out.push_back(&x.figures->latencyExt4);
        x.figures->latencyExt4.filesystem = run.ext4Type;
    }
    for (auto& x : run.main) {
        // Only plain gpsd is added, not mmhook behind gpsd, whose files are on tmpfs.
        if (x.figures->plan.kind == ContenderKind::Gpsd) {
            contenders.push_back(x.contender.get());
            out.push_back(&x.figures->latencyExt4);
            x.figures->latencyExt4.filesystem = "none (no files)";
        }
    }
    Log("latency on " + run.ext4Type + ": " + std::to_string(run.options.samplesExt4) + " samples each");
    Measurements::Latency(contenders, out, run.options.samplesExt4, run.options.perRound, source);
    for (auto& x : run.ext4)
        x.contender->Stop(10.0);
    CollectNotes(run.ext4);
    run.ext4.clear();
}

void MeasureStreams(Run& run)
{
    // Hand-offs left from the latency passes are drained first, so the rest memory sample is taken
    // on a quiet contender.
    for (auto& x : run.main)
        x.contender->Settle(0.5, 2.0);
    for (auto& x : run.main) {
        ProcessProbe::Sample now = x.contender->Sample();
        x.figures->rssRestKib = now.residentKiB;
        x.figures->anonRestKib = now.anonymousKiB;
    }
    const BenchOptions& o = run.options;
    for (int round = 0; round < o.rounds; ++round) {
        ReceiverTraffic source(5000 + static_cast<std::uint64_t>(round), 1800000000 + round * 400000);
        auto stream = source.MakeStream(static_cast<std::size_t>(o.streamMib * kMiB));
        for (std::size_t k = 0; k < run.main.size(); ++k) {
            // The starting contender moves by one each round. With three contenders, round 0 runs
            // 0,1,2 and round 1 runs 1,2,0. Every contender in a round gets the same stream.
            auto& x = run.main[(k + static_cast<std::size_t>(round)) % run.main.size()];
            if (x.contender->Failed())
                continue;
            Log("stream round " + std::to_string(round + 1) + "/" + std::to_string(o.rounds) + ": "
                + x.contender->Id());
            try {
                x.figures->rounds.push_back(Measurements::Throughput(*x.contender, stream, 20.0));
                if (round == 0)
                    x.figures->anonAfterFirstRoundKib = x.contender->Sample().anonymousKiB;
            } catch (const BenchError& e) {
                // Fail keeps only the first reason, and a failed contender is skipped in later
                // rounds.
                x.contender->Fail(std::string("stream: ") + e.what());
            }
        }
    }
    // A pause before the final memory samples, so work that follows the last stream is included.
    Clock::Sleep(1.0);
    for (auto& x : run.main) {
        ProcessProbe::Sample s = x.contender->Sample();
        x.figures->rssAfterKib = s.residentKiB;
        x.figures->anonAfterKib = s.anonymousKiB;
        x.figures->FinishStreams();
    }
}

// System calls are counts, like instructions: each contender in turn, under
// strace, over sentences sent one at a time as a receiver sends them.
void MeasureSyscalls(Run& run)
{
    if (run.options.syscallSamples <= 0)
        return;
    for (auto& x : run.main) {
        if (x.contender->Failed())
            continue;
        Log("system calls: " + x.contender->Id());
        // A fresh source built with the same argument is given to each contender, rather than one
        // source shared in turn.
        ReceiverTraffic source(6000);
        try {
            x.figures->syscalls
                = Measurements::Syscalls(*x.contender, run.options.syscallSamples, source, run.tools.strace);
        } catch (const BenchError& e) {
            // Failure here becomes a note, not a contender failure, so the idle step still
            // measures this contender.
            x.contender->AddNote(std::string("system calls not counted: ") + e.what());
        }
    }
}

// Last, when every contender has done all its work and is well past
// start-up: what is measured is the steady state of an open port with no
// data, not one-off clean-ups that follow start-up or a burst.
void MeasureIdle(Run& run, double started)
{
    // started is taken after StartAll, so every contender is at least that old. If the earlier
    // steps took 25 s, the driver sleeps the remaining 15 s.
    if (Clock::Now() - started < kPastStartup) {
        Log("waiting until every contender is " + std::to_string(int(kPastStartup)) + " s old");
        Clock::Sleep(kPastStartup - (Clock::Now() - started));
    }
    Log("idle for " + std::to_string(run.options.idleSeconds) + " s");
    std::vector<ProcessProbe::Sample> before;
    for (auto& x : run.main) {
        // Settling first means hand-offs left over from earlier steps are not counted as idle
        // work.
        x.contender->Settle(0.2, 2.0);
        before.push_back(x.contender->Sample());
    }
    double start = Clock::Now();
    Clock::Sleep(run.options.idleSeconds);
    double seconds = Clock::Now() - start;
    for (std::size_t k = 0; k < run.main.size(); ++k) {
        Figures& f = *run.main[k].figures;
        ProcessProbe::Sample after = run.main[k].contender->Sample();
        f.idleSeconds = seconds;
        f.idleVoluntary = after.voluntarySwitches - before[k].voluntarySwitches;
        f.idleInvoluntary = after.involuntarySwitches - before[k].involuntarySwitches;
        // Voluntary switches are taken as wake-ups. For example, 12 switches over 60 s gives 0.2
        // per second.
        f.wakeupsPerSecond = static_cast<double>(f.idleVoluntary) / seconds;
        // Any hand-off drained here arrived during the idle window, with no data written.
        f.idleHandoffs = run.main[k].contender->Watch().Drain();
        if (!run.main[k].contender->Alive())
            run.main[k].contender->Fail("ended while idle");
    }
    // Every main contender is stopped here, so the callgrind step that follows runs its own
    // contenders one at a time.
    for (auto& x : run.main)
        x.contender->Stop(10.0);
    CollectNotes(run.main);
    run.main.clear();
}

// Instructions are counts, not times: one contender at a time, under
// callgrind, counted from just before the stream's first byte to just after
// its last hand-off (callgrind_control --zero, then --dump).
void MeasureInstructions(Run& run, Figures& f)
{
    ReceiverTraffic source(4242);
    auto stream = source.MakeStream(static_cast<std::size_t>(run.options.callgrindMib * kMiB));
    CallgrindFigures& cg = f.callgrind;
    // The figure is taken from the bytes actually made, which may differ a little from the MiB
    // asked for.
    cg.streamMib = static_cast<double>(stream.bytes.size()) / kMiB;
    cg.handoffsExpected = static_cast<long>(stream.rmcLines);
    ContenderSetup setup;
    setup.plan = f.plan;
    setup.id = "cg-" + f.plan.name;
    setup.workdir = run.tmpfsBase + "/" + setup.id;
    setup.logdir = run.logdir;
    setup.baud = run.options.baud;
    setup.callgrind = true;
    // A separate instance named "cg-<plan>", started after the main contenders have stopped. The
    // 600 s limits allow for the slowdown under valgrind.
    Contender c(setup, run.tools);
    ReceiverTraffic warm(99);
    Log(f.plan.name + ": under callgrind");
    c.Start();
    c.AwaitReady(warm, 600.0);
    // Counters are zeroed after warm-up, so start-up and the first hand-off are not counted.
    c.ZeroProfile();
    StreamRound r = Measurements::Throughput(c, stream, 600.0);
    cg.files = c.DumpProfile();
    cg.handoffsSeen = r.seen;
    // A short count is noted, but the figures are still computed from what ran.
    if (r.seen != r.expected)
        f.notes.push_back("callgrind stream: " + std::to_string(r.seen) + " of " + std::to_string(r.expected)
                          + " hand-offs");
    c.Stop(300.0);
    for (const auto& n : c.Notes())
        f.notes.push_back("callgrind: " + n);
    // The totals of each dump file are added together.
    for (const auto& file : cg.files) {
        CallgrindProfile profile(file, kDisplayEntryPoints);
        cg.instructions += profile.Total();
        for (const auto& entry : kDisplayEntryPoints)
            cg.displayInstructions += profile.Inclusive(entry);
        cg.frames += profile.Calls(kDisplayEntryPoints.front());
    }
    cg.measured = true;
    // For example, 500 million instructions over a 2 MiB stream gives 250 million per MiB. The
    // non-display cost is what remains after subtracting the display share.
    cg.perMib = static_cast<double>(cg.instructions) / cg.streamMib;
    cg.displayPerMib = static_cast<double>(cg.displayInstructions) / cg.streamMib;
    cg.perMibWithoutDisplay = cg.perMib - cg.displayPerMib;
}

void MeasureAllInstructions(Run& run)
{
    if (!run.options.callgrind)
        return;
    for (auto& f : run.figures) {
        // Behind gpsd most of the count would be gpsd's, measured on its own.
        if (!f.available || f.plan.kind == ContenderKind::MmhookGpsd)
            continue;
        // A callgrind failure becomes a note on that contender, and the others are still measured.
        try {
            MeasureInstructions(run, f);
        } catch (const BenchError& e) {
            f.notes.push_back(std::string("callgrind failed: ") + e.what());
        }
    }
}

void Prepare(Run& run)
{
    BenchOptions& o = run.options;
    std::error_code ec;
    fs::create_directories(o.out, ec);
    run.out = fs::absolute(o.out).string();
    run.logdir = run.out + "/logs";
    // The logs folder is emptied on each run, so the logs belong only to this run.
    fs::remove_all(run.logdir, ec);
    fs::create_directories(run.logdir, ec);
    if (o.json.empty())
        o.json = run.out + "/bench-results.json";
    // The ext4 folder defaults to the output folder.
    std::string ext4 = fs::absolute(o.ext4.empty() ? run.out : o.ext4).string();
    std::string tmpfs = fs::absolute(o.tmpfs).string();
    // Children start in their own working folders, so relative paths would miss.
    for (auto* program : {&o.mmhook, &o.mmhookBefore})
        if (!program->empty())
            *program = fs::absolute(*program).string();
    fs::path floor
        = o.floor.empty() ? fs::read_symlink("/proc/self/exe").parent_path() / "mmhook-floor" : fs::path(o.floor);
    run.tools.floor = fs::absolute(floor).string();
    if (!Executable(run.tools.floor))
        throw BenchError("floor program not found at " + run.tools.floor);
    RemoveStaleFolders(tmpfs, "mmhook-bench-");
    RemoveStaleFolders(ext4, "mmhook-bench-work-");
    run.tmpfsBase = tmpfs + "/mmhook-bench-" + std::to_string(getpid());
    run.ext4Base = ext4 + "/mmhook-bench-work-" + std::to_string(getpid());
    run.tmpfsType = FilesystemType(tmpfs);
    run.ext4Type = FilesystemType(ext4);
    run.figures = ChooseContenders(o, run.tools);
    if (o.callgrind && (!Executable(run.tools.valgrind) || !Executable(run.tools.callgrindControl))) {
        o.callgrind = false;
        // figures.front() is always the floor, which ChooseContenders never leaves out, so
        // run-wide notes go there.
        run.figures.front().notes.push_back("valgrind not installed: no callgrind figures");
    }
    if (run.tmpfsType != "tmpfs")
        run.figures.front().notes.push_back("the tmpfs folder is on " + run.tmpfsType);
    if (run.ext4Type != "ext4")
        run.figures.front().notes.push_back("the ext4 folder is on " + run.ext4Type);
}

// Gathers the run's metadata for the report. Entries given in options.meta come last and so
// replace built-in keys of the same name. callgrindMib is 0 when callgrind is off, including when
// Prepare turned it off.
RunInfo Describe(const Run& run)
{
    const BenchOptions& o = run.options;
    RunInfo info;
    utsname u {};
    uname(&u);
    info.meta["date"] = UtcNow();
    info.meta["kernel"] = u.release;
    info.meta["cpu"] = CpuModel() + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " online";
    info.meta["load at start"] = LoadAverage();
    info.meta["niceness"] = std::to_string(getpriority(PRIO_PROCESS, 0));
    info.meta["tmpfs folder"] = run.tmpfsBase + " (" + run.tmpfsType + ")";
    info.meta["ext4 folder"] = run.ext4Base + " (" + run.ext4Type + ")";
    info.meta["mmhook"] = o.mmhook.empty() ? "-" : o.mmhook;
    if (!o.mmhookBefore.empty())
        info.meta["mmhook-before"] = o.mmhookBefore;
    for (const auto& [key, value] : o.meta)
        info.meta[key] = value;
    info.latencySamples = o.samples;
    info.latencySamplesExt4 = o.samplesExt4;
    info.streamRounds = o.rounds;
    info.streamMib = o.streamMib;
    info.callgrindMib = o.callgrind ? o.callgrindMib : 0;
    info.idleSeconds = o.idleSeconds;
    return info;
}

void WriteResults(const Run& run, RunInfo info)
{
    // Load is read again at the end, so the report shows how busy the machine was before and
    // after.
    info.meta["load at end"] = LoadAverage();
    Report report(std::move(info), run.figures);
    std::string table = report.Table();
    std::cout << table << std::flush;
    // The same table goes to stdout and to bench-results.txt beside the JSON and CSV files.
    std::ofstream(run.out + "/bench-results.txt") << table;
    std::ofstream(run.options.json) << report.Json();
    std::ofstream(run.out + "/latency-samples.csv") << report.LatencyCsv();
    std::cout << "\nJSON: " << run.options.json << "\nlatency samples: " << run.out << "/latency-samples.csv"
              << "\nlogs and callgrind profiles: " << run.logdir << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    Run run;
    std::string error;
    auto options = BenchOptions::Parse(argc, argv, &error);
    // No options and no error means help was asked for: usage goes to stdout and the exit status
    // is 0. Otherwise the error and usage go to stderr with status 2.
    if (!options) {
        if (!error.empty())
            std::cerr << "mmhook-bench: " << error << "\n";
        (error.empty() ? std::cout : std::cerr) << BenchOptions::Usage();
        return error.empty() ? 0 : 2;
    }
    run.options = *options;
    // Children die with the driver however it ends (the kit's launcher asks
    // the kernel for that); a contender closing its connection must not.
    signal(SIGPIPE, SIG_IGN);
    // On a machine others are using, a higher priority for the driver and,
    // by inheritance, every contender keeps their figures closer to their
    // own costs; all get the same, so the comparison stays fair.
    if (run.options.nice != 0 && setpriority(PRIO_PROCESS, 0, run.options.nice) != 0) {
        // Failing to set niceness ends the run before any folder is made or contender started.
        std::cerr << "mmhook-bench: cannot set niceness " << run.options.nice << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    int status = 0;
    RunInfo info;
    // Any exception stops the remaining steps, but the results gathered so far are still written
    // below.
    try {
        Prepare(run);
        info = Describe(run);
        StartAll(run);
        // The idle step measures contender age from this point, after every contender has started.
        const double started = Clock::Now();
        MeasureLatency(run);
        MeasureStreams(run);
        MeasureSyscalls(run);
        MeasureIdle(run, started);
        MeasureAllInstructions(run);
    } catch (const std::exception& e) {
        std::cerr << "mmhook-bench: " << e.what() << "\n";
        status = 1;
    }
    // Contenders are destroyed before their work folders are removed.
    run.main.clear();
    run.ext4.clear();
    std::error_code ec;
    fs::remove_all(run.tmpfsBase, ec);
    fs::remove_all(run.ext4Base, ec);
    // figures is empty only when Prepare threw before choosing contenders, and then there is
    // nothing to report.
    if (!run.figures.empty())
        WriteResults(run, info);
    return status;
}
