// The table for people and the same figures as JSON.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "measure.h"

namespace bench {

struct Target {
    std::string what;
    bool evaluated = false;
    bool pass = false;
    std::string detail;
};

struct RunInfo {
    std::map<std::string, std::string> meta; // shown at the top and kept in JSON
    int latency_samples = 0, latency_samples_ext4 = 0;
    double stream_mib = 0, callgrind_mib = 0, idle_s = 0;
    int stream_rounds = 0;
};

// figs is in the order floor, mmhook, gpsd.
std::vector<Target> evaluate_targets(const std::vector<Figures>& figs);
std::string render_table(const RunInfo& info, const std::vector<Figures>& figs, const std::vector<Target>& targets);
std::string render_json(const RunInfo& info, const std::vector<Figures>& figs, const std::vector<Target>& targets);

} // namespace bench
