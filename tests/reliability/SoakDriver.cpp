// mmhook_soak: streams a large mixed NMEA stream through the real program at
// full speed while a host reads mmfile.dat flat out, then reports what was
// sent, what the host got, the program's resident memory over the run and its
// exit status after SIGTERM. scripts/soak.sh builds and runs it.
//
//   mmhook_soak [--binary PATH] [--mib N]
//
// Exit status 0 when every check passed, 1 when one failed, 2 on bad usage.
#include "tests/reliability/support/HandoffTally.h"
#include "tests/reliability/support/HostReader.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/ResidentSampler.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Resident memory may rise this much from the first sentence to the end of
// the run and still count as flat: allocator and library caches settle in the
// first moments; a leak per sentence would pass it many times over.
constexpr long kFlatToleranceKiB = 8 * 1024;

constexpr auto kGuard = std::chrono::minutes(5);

// One second of a receiver's output: fix data, active satellites, three
// satellites-in-view sentences, course over ground, and the position report.
std::string Second(std::uint64_t n)
{
    std::string out;
    for (std::uint64_t k = 0; k < 6; ++k)
        out += NumberedSentences::Other(n * 6 + k) + "\r\n";
    return out + NumberedSentences::Rmc(n) + "\r\n";
}

int Usage()
{
    std::cerr << "usage: mmhook_soak [--binary PATH] [--mib N]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    std::uint64_t mib = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (option == "--binary")
            ::setenv("MMHOOK_BINARY", argv[++i], 1);
        else if (option == "--mib")
            mib = std::strtoull(argv[++i], nullptr, 10);
        else
            return Usage();
    }
    if (mib == 0)
        return Usage();
    const std::uint64_t target = mib << 20;

    PseudoTerminal terminal;
    TempFolder folder;
    HandoffTally watch(folder.Path());
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);

    const auto start = std::chrono::steady_clock::now();
    if (!feed.Send(NumberedSentences::Rmc(0) + "\r\n")
        || !WaitUntil([&] { return folder.Read("mmfile.dat") == NumberedSentences::Rmc(0) + "\r\n"; }, kGuard)) {
        std::cerr << "mmhook_soak: the program did not hand off its first sentence\n" << program.Log() << "\n";
        return 1;
    }
    const long startKiB = program.ResidentKiB();

    std::atomic<std::int64_t> highestSent {0};
    HostReader host(folder.PathOf("mmfile.dat"), [&](std::string_view read) -> std::int64_t {
        const std::int64_t number = NumberedSentences::RmcNumber(read);
        const bool whole = read.size() > 2 && read.substr(read.size() - 2) == "\r\n";
        return whole && number >= 0 && number <= highestSent ? number : -1;
    });

    std::uint64_t bytes = 0;
    std::uint64_t sentencesSent = 1;
    std::uint64_t reports = 0;
    long middleKiB = 0;
    long peakKiB = 0;
    bool alive = true;
    {
        ResidentSampler sampler(program.Pid());
        std::string batch;
        while (bytes < target && alive) {
            batch.clear();
            while (batch.size() < 64 * 1024) {
                batch += Second(++reports);
                sentencesSent += 7;
            }
            highestSent = static_cast<std::int64_t>(reports);
            alive = feed.Send(batch);
            const bool crossedMiddle = bytes < target / 2 && bytes + batch.size() >= target / 2;
            bytes += batch.size();
            if (crossedMiddle)
                middleKiB = program.ResidentKiB();
        }
        alive = alive && WaitUntil([&] { return host.Latest() == static_cast<std::int64_t>(reports); }, kGuard);
        peakKiB = sampler.PeakKiB();
    }
    const long endKiB = program.ResidentKiB();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long expectedHandoffs = static_cast<long>(reports) + 1;
    WaitUntil([&] { return watch.Handoffs() >= expectedHandoffs; }, std::chrono::seconds(30));
    host.Stop();

    const std::optional<int> status = program.EndWith(SIGTERM, 30000);
    const std::vector<std::string> left = folder.Names();

    std::printf("mmhook soak: %.1f MiB, %llu sentences (%llu position reports) in %.1f s (%.1f MiB/s)\n",
                static_cast<double>(bytes) / (1 << 20), static_cast<unsigned long long>(sentencesSent),
                static_cast<unsigned long long>(reports + 1), seconds,
                static_cast<double>(bytes) / (1 << 20) / seconds);
    std::printf("hand-offs seen (renames onto mmfile.dat): %ld of %ld reports sent%s\n", watch.Handoffs(),
                expectedHandoffs, watch.Overflowed() ? " (inotify dropped events: count incomplete)" : "");
    std::printf("host reads: %ld, distinct reports seen: %ld, torn reads: %ld, older after newer: %ld, missing: %ld\n",
                host.Reads(), host.Distinct(), host.Torn(), host.Backwards(), host.Vanished());
    std::printf("resident memory (KiB): start %ld, middle %ld, end %ld, peak %ld\n", startKiB, middleKiB, endKiB,
                peakKiB);
    std::printf("exit status after SIGTERM: %s; files left: %zu\n",
                status ? std::to_string(*status).c_str() : "none (killed or hung)", left.size());

    std::vector<std::string> failures;
    if (!alive)
        failures.push_back("the program stopped reading or went away");
    if (host.Torn() != 0 || host.Backwards() != 0 || host.Vanished() != 0)
        failures.push_back("the host read something other than whole, sent, ever newer reports");
    if (!watch.Overflowed() && watch.Handoffs() != expectedHandoffs)
        failures.push_back("not every report was handed off exactly once");
    if (endKiB - startKiB > kFlatToleranceKiB)
        failures.push_back("resident memory grew by " + std::to_string(endKiB - startKiB) + " KiB");
    if (status != 0 || !left.empty())
        failures.push_back("no clean exit with the files removed");
    for (const std::string& failure : failures)
        std::printf("FAILED: %s\n", failure.c_str());
    if (!failures.empty())
        std::printf("program log:\n%s\n", program.Log().c_str());
    std::printf("%s\n", failures.empty() ? "soak passed" : "soak failed");
    return failures.empty() ? 0 : 1;
}
