// What one run of mmhook-bench measures and where, from its command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct BenchOptions {
    std::string mmhook; // the program under test; empty: not built
    std::string mmhookBefore; // an earlier build measured alongside; empty: none
    std::string floor; // empty: mmhook-floor next to the driver
    std::string out = "mmhook-bench-out";
    std::string json; // empty: OUT/bench-results.json
    std::string tmpfs = "/dev/shm";
    std::string ext4; // empty: OUT
    int samples = 2000;
    int samplesExt4 = 1000;
    int perRound = 1;
    int rounds = 3;
    int baud = 4800;
    int nice = 0;
    double streamMib = 16;
    double callgrindMib = 1;
    double idleSeconds = 10;
    int syscallSamples = 300; // sentences counted under strace; 0: none
    bool callgrind = true;
    std::vector<std::string> only; // empty: every contender
    std::vector<std::pair<std::string, std::string>> meta;

    // Reads argv; nothing, with *error set, when the command line is wrong
    // (an empty *error means --help was asked for).
    static std::optional<BenchOptions> Parse(int argc, char** argv, std::string* error);
    // The usage text for --help and for mistakes.
    static const char* Usage();
    // Whether the contender called `name` is to be measured.
    bool Wants(const std::string& name) const;
};
