// Measures how closely nmea-replay keeps its pace, and how fast --fast goes,
// by reading its real pseudo-terminal. Not a test: run it by hand, e.g.
//   tests_tools/nmea_replay_pacing_bench --benchmark_counters_tabular=true
// "ratio" is the measured rate over the promised one (1.0 is exact).
#include "tests/support/PortReader.h"
#include "tests/support/TestGuard.h"
#include "tests/tools/ToolProcess.h"
#include "tools/kit/TempFolder.h"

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

void stop(ChildProcess& replay)
{
    replay.Signal(SIGTERM);
    replay.Finish(kTestGuard);
}

// --baud N: one second of wire time per iteration.
void WireSpeed(benchmark::State& state)
{
    const auto baud = static_cast<std::size_t>(state.range(0));
    TempFolder dir;
    ChildProcess replay
        = ToolProcess::Replay({"--baud", std::to_string(baud), "--loop", dir.Write("log", numberedLog(100))});
    PortReader reader(replay.FirstLine(kTestGuard));
    reader.Read(baud / 100); // what was sent before the port was opened
    measure(state, baud / 10.0, "bytes", [&] { return static_cast<double>(reader.Read(baud / 10).size()); });
    stop(replay);
}
BENCHMARK(WireSpeed)->Arg(4800)->Arg(9600)->Arg(38400)->Arg(115200)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// --rate N: one second of lines per iteration.
void LineRate(benchmark::State& state)
{
    const auto rate = static_cast<std::size_t>(state.range(0));
    TempFolder dir;
    ChildProcess replay
        = ToolProcess::Replay({"--rate", std::to_string(rate), "--loop", dir.Write("log", numberedLog(100))});
    PortReader reader(replay.FirstLine(kTestGuard));
    reader.ReadLines(1);
    measure(state, static_cast<double>(rate), "lines",
            [&] { return static_cast<double>(rate) * (reader.ReadLines(rate).empty() ? 0 : 1); });
    stop(replay);
}
BENCHMARK(LineRate)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// The shipped sample at the default 4800 baud: how many fixes a second arrive.
void SampleDriveFixes(benchmark::State& state)
{
    ChildProcess replay = ToolProcess::Replay({"--loop"});
    PortReader reader(replay.FirstLine(kTestGuard));
    reader.ReadLines(6);
    measure(state, 0, "fixes", [&] { return reader.ReadLines(60).empty() ? 0.0 : 10.0; }); // six sentences a fix
    stop(replay);
}
BENCHMARK(SampleDriveFixes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --fast: as fast as this reader takes it, 4 MiB per iteration.
void Fast(benchmark::State& state)
{
    constexpr std::size_t chunk = 4 << 20;
    ChildProcess replay = ToolProcess::Replay({"--fast", "--loop"});
    PortReader reader(replay.FirstLine(kTestGuard));
    measure(state, 0, "bytes", [&] { return static_cast<double>(reader.Read(chunk).size()); });
    stop(replay);
}
BENCHMARK(Fast)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
