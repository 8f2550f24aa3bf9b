// The figures one contender earns in a run.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bench/driver/Contender.h"

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kNaN = std::nan("");

struct LatencyFigures {
    std::vector<double> us; // one per sample, in the order taken
    double median = kNaN, p99 = kNaN, mean = kNaN, min = kNaN, max = kNaN;
    long timeouts = 0; // RMC lines with no hand-off within the wait
    long mismatches = 0; // hand-offs whose sentence was not the one sent
    long extra = 0; // hand-offs beyond one per RMC line
    std::string filesystem;
    // Median, p99 (nearest rank) and the rest, from `us`.
    void Finish();
};

struct StreamRound {
    std::size_t bytes = 0;
    double seconds = kNaN; // first byte written to last hand-off seen
    double mibPerSecond = kNaN;
    long expected = 0, seen = 0;
    double cpuSeconds = kNaN, cpuSchedSeconds = kNaN;
    bool lastSentenceRight = false; // mmfile.dat (or the last line) is the stream's last RMC
};

struct CallgrindFigures {
    bool measured = false;
    unsigned long long instructions = 0; // counted from the stream's start to its end
    double streamMib = 0;
    double perMib = kNaN;
    long handoffsExpected = 0, handoffsSeen = 0;
    // The window's repaints and text updates happen once per display frame,
    // a period of wall time; callgrind's slow-down packs many more frames into
    // the stream than a native run sees, so they are counted apart.
    unsigned long long displayInstructions = 0, frames = 0;
    double displayPerMib = kNaN;
    double perMibWithoutDisplay = kNaN;
    std::vector<std::string> files;
};

// System calls, counted by strace over RMC sentences that arrive one at a
// time, as from a receiver, each waited for before the next is sent.
struct SyscallFigures {
    bool measured = false;
    long handoffs = 0; // hand-offs seen while traced
    long all = 0; // every system call of every thread
    long files = 0; // those on the hand-off folder and the files in it
    std::map<std::string, long> filesByName;
    double allPerHandoff = kNaN, filesPerHandoff = kNaN;
};

struct Figures {
    ContenderPlan plan;
    bool available = true;
    std::string skipReason;

    LatencyFigures latencyTmpfs, latencyExt4;

    std::vector<StreamRound> rounds;
    double mibPerSecond = kNaN; // median of the rounds
    long expected = 0, seen = 0, lost = 0, extra = 0;
    bool lastSentenceRight = true;
    double cpuPerMib = kNaN, cpuSchedPerMib = kNaN;

    CallgrindFigures callgrind;
    SyscallFigures syscalls;

    double idleSeconds = kNaN;
    long long idleVoluntary = -1, idleInvoluntary = -1;
    double wakeupsPerSecond = kNaN;
    long idleHandoffs = 0;

    long rssRestKib = -1, anonRestKib = -1;
    long rssAfterKib = -1, anonAfterKib = -1;
    long anonAfterFirstRoundKib = -1;

    std::vector<std::string> notes;

    // Sums the stream rounds into the per-contender figures.
    void FinishStreams();
};
