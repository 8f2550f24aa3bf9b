// mmhook_fault_driver: runs the real program against seeded random faults
// (see tests/reliability/support/FaultRun.h) and checks every rule after
// every step. A failing seed prints what broke, every action with its time
// and the program's log, and runs again the same way with --seed.
//
//   mmhook_fault_driver [--seed N | --seeds A-B] [--new N] [--minutes M]
//                       [--actions K] [--binary PATH]
//
// --seed and --seeds run those seeds; --new runs N seeds never chosen
// before, --minutes new seeds for M minutes; each new seed is printed before
// it runs. Exit status 0 when every seed passed, 1 when one failed, 2 on
// bad usage. scripts/fault-run.sh builds it and runs it for a while.
#include "tests/reliability/support/FaultRun.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// What to run.
struct Plan {
    std::vector<std::uint64_t> seeds;
    int newSeeds = 0;
    double minutes = 0;
    int actions = 60;
};

int Usage()
{
    std::cerr << "usage: mmhook_fault_driver [--seed N | --seeds A-B] [--new N] [--minutes M] [--actions K]"
                 " [--binary PATH]\n";
    return 2;
}

std::optional<std::uint64_t> Number(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(text);
}

bool AddRange(const std::string& text, Plan& plan)
{
    const std::size_t dash = text.find('-');
    const std::optional<std::uint64_t> first = Number(text.substr(0, dash));
    const std::optional<std::uint64_t> last = dash == std::string::npos ? first : Number(text.substr(dash + 1));
    if (!first || !last || *last < *first)
        return false;
    for (std::uint64_t seed = *first; seed <= *last; ++seed)
        plan.seeds.push_back(seed);
    return true;
}

bool Parse(int argc, char* argv[], Plan& plan)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        const std::optional<std::uint64_t> number = Number(value);
        if ((option == "--seed" || option == "--seeds") && AddRange(value, plan))
            continue;
        if (option == "--new" && number)
            plan.newSeeds = static_cast<int>(*number);
        else if (option == "--minutes" && number)
            plan.minutes = static_cast<double>(*number);
        else if (option == "--actions" && number && *number > 0)
            plan.actions = static_cast<int>(*number);
        else if (option == "--binary")
            ::setenv("MMHOOK_BINARY", value.c_str(), 1);
        else
            return false;
    }
    return argc % 2 == 1 && (!plan.seeds.empty() || plan.newSeeds > 0 || plan.minutes > 0);
}

std::uint64_t NewSeed()
{
    static std::random_device entropy;
    return entropy();
}

// Runs `seed`; true if it passed.
bool RunSeed(std::uint64_t seed, int actions)
{
    std::cout << "seed " << seed << " ..." << std::endl;
    try {
        FaultRun run(seed, actions);
        const bool passed = run.Run();
        std::cout << run.Report() << std::flush;
        return passed;
    } catch (const std::exception& error) {
        std::cout << "seed " << seed << ": FAILED, the run could not go on: " << error.what() << std::endl;
        return false;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    Plan plan;
    if (!Parse(argc, argv, plan))
        return Usage();
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::uint64_t> failed;
    int runs = 0;
    const auto note = [&](std::uint64_t seed) {
        ++runs;
        if (!RunSeed(seed, plan.actions))
            failed.push_back(seed);
    };
    for (const std::uint64_t seed : plan.seeds)
        note(seed);
    for (int i = 0; i < plan.newSeeds; ++i)
        note(NewSeed());
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::ratio<60>>(plan.minutes);
    while (plan.minutes > 0 && std::chrono::steady_clock::now() < until)
        note(NewSeed());
    std::cout << runs << " seeds run, " << failed.size() << " failed";
    for (const std::uint64_t seed : failed)
        std::cout << (seed == failed.front() ? ": " : ", ") << seed;
    std::cout << std::endl;
    return failed.empty() ? 0 : 1;
}
