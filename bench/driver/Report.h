// The run's figures for people (a table and the targets it judges) and for
// programs (JSON).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/driver/Figures.h"

struct Target {
    std::string what;
    bool evaluated = false;
    bool pass = false;
    std::string detail;
};

struct RunInfo {
    std::map<std::string, std::string> meta; // shown at the top and kept in the JSON
    int latencySamples = 0, latencySamplesExt4 = 0, streamRounds = 0;
    double streamMib = 0, callgrindMib = 0, idleSeconds = 0;
};

class Report {
public:
    // `figures` starts with the floor; the targets are judged on "mmhook".
    Report(RunInfo info, const std::vector<Figures>& figures);

    std::string Table() const;
    std::string Json() const;
    // Every latency sample, in the order taken, for looking at the tails.
    std::string LatencyCsv() const;

private:
    void JudgeTargets();
    const Figures* Find(const std::string& name) const;

    RunInfo info_;
    const std::vector<Figures>& figures_;
    std::vector<Target> targets_;
};
