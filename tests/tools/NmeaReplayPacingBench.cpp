// Measures how closely nmea-replay keeps its pace, and how fast --fast goes,
// by reading its real pseudo-terminal. Not a test: run it by hand, e.g.
//   tests_tools/nmea_replay_pacing_bench --benchmark_counters_tabular=true
// "ratio" is the measured rate over the promised one (1.0 is exact).
#include "PortReader.h"
#include "ReplayProcess.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string numberedLog(int lines)
{
    std::string log;
    for (int i = 0; i < lines; ++i)
        log += "$GPTST," + std::to_string(i) + ",abcdefghijklmnopqrstuvwxyz0123456789*00\n";
    return log;
}

// Reads `amount` per iteration with `readOnce`, timing each read, and reports the rate.
template <typename Read>
void measure(benchmark::State& state, double promisedPerSecond, const char* unit, Read readOnce)
{
    double got = 0;
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        got += readOnce();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double rate = got / seconds;
    state.counters[std::string(unit) + "/s"] = rate;
    if (promisedPerSecond > 0) {
        state.counters["promised"] = promisedPerSecond;
        state.counters["ratio"] = rate / promisedPerSecond;
    }
}

void stop(ReplayProcess& replay)
{
    replay.sendSignal(SIGTERM);
    replay.wait();
}

// --baud N: one second of wire time per iteration.
void WireSpeed(benchmark::State& state)
{
    const auto baud = static_cast<std::size_t>(state.range(0));
    TempDir dir;
    ReplayProcess replay
        = ReplayProcess::replay({"--baud", std::to_string(baud), "--loop", dir.write("log", numberedLog(100))});
    PortReader reader(replay.firstLine());
    reader.read(baud / 100); // what was sent before the port was opened
    measure(state, baud / 10.0, "bytes", [&] { return static_cast<double>(reader.read(baud / 10).size()); });
    stop(replay);
}
BENCHMARK(WireSpeed)->Arg(4800)->Arg(9600)->Arg(38400)->Arg(115200)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// --rate N: one second of lines per iteration.
void LineRate(benchmark::State& state)
{
    const auto rate = static_cast<std::size_t>(state.range(0));
    TempDir dir;
    ReplayProcess replay
        = ReplayProcess::replay({"--rate", std::to_string(rate), "--loop", dir.write("log", numberedLog(100))});
    PortReader reader(replay.firstLine());
    reader.readLines(1);
    measure(state, static_cast<double>(rate), "lines",
            [&] { return static_cast<double>(rate) * (reader.readLines(rate).empty() ? 0 : 1); });
    stop(replay);
}
BENCHMARK(LineRate)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// The shipped sample at the default 4800 baud: how many fixes a second arrive.
void SampleDriveFixes(benchmark::State& state)
{
    ReplayProcess replay = ReplayProcess::replay({"--loop"});
    PortReader reader(replay.firstLine());
    reader.readLines(6);
    measure(state, 0, "fixes", [&] { return reader.readLines(60).empty() ? 0.0 : 10.0; }); // six sentences a fix
    stop(replay);
}
BENCHMARK(SampleDriveFixes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --fast: as fast as this reader takes it, 4 MiB per iteration.
void Fast(benchmark::State& state)
{
    constexpr std::size_t chunk = 4 << 20;
    ReplayProcess replay = ReplayProcess::replay({"--fast", "--loop"});
    PortReader reader(replay.firstLine());
    measure(state, 0, "bytes", [&] { return static_cast<double>(reader.read(chunk).size()); });
    stop(replay);
}
BENCHMARK(Fast)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
