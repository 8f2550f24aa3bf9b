#include "bench/driver/BenchOptions.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include <getopt.h>

namespace {

enum OptionId {
    kMmhook = 256,
    kMmhookBefore,
    kFloor,
    kOut,
    kJson,
    kTmpfs,
    kExt4,
    kSamples,
    kSamplesExt4,
    kPerRound,
    kRounds,
    kBaud,
    kNice,
    kStreamMib,
    kCallgrindMib,
    kIdleSeconds,
    kNoCallgrind,
    kOnly,
    kQuick,
    kMeta,
    kHelp,
};

const option kOptions[] = {
    {"mmhook", required_argument, nullptr, kMmhook},
    {"mmhook-before", required_argument, nullptr, kMmhookBefore},
    {"floor", required_argument, nullptr, kFloor},
    {"out", required_argument, nullptr, kOut},
    {"json", required_argument, nullptr, kJson},
    {"tmpfs", required_argument, nullptr, kTmpfs},
    {"ext4", required_argument, nullptr, kExt4},
    {"samples", required_argument, nullptr, kSamples},
    {"samples-ext4", required_argument, nullptr, kSamplesExt4},
    {"per-round", required_argument, nullptr, kPerRound},
    {"rounds", required_argument, nullptr, kRounds},
    {"baud", required_argument, nullptr, kBaud},
    {"nice", required_argument, nullptr, kNice},
    {"stream-mib", required_argument, nullptr, kStreamMib},
    {"callgrind-mib", required_argument, nullptr, kCallgrindMib},
    {"idle-s", required_argument, nullptr, kIdleSeconds},
    {"no-callgrind", no_argument, nullptr, kNoCallgrind},
    {"only", required_argument, nullptr, kOnly},
    {"quick", no_argument, nullptr, kQuick},
    {"meta", required_argument, nullptr, kMeta},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// A whole-text number at least `least`; from_chars rejects "x" and "12x".
template <typename Number> bool ReadNumber(const char* text, Number least, Number* out)
{
    std::string_view s(text);
    Number value {};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < least)
        return false;
    *out = value;
    return true;
}

// For checking the bench itself: too few samples for figures worth quoting.
void MakeQuick(BenchOptions& o)
{
    o.samples = 200;
    o.samplesExt4 = 100;
    o.streamMib = 2;
    o.rounds = 1;
    o.idleSeconds = 2;
    o.callgrindMib = 0.25;
}

bool ReadIntOption(int id, const char* text, BenchOptions& o)
{
    switch (id) {
    case kSamples:
        return ReadNumber(text, 1, &o.samples);
    case kSamplesExt4:
        return ReadNumber(text, 0, &o.samplesExt4);
    case kPerRound:
        return ReadNumber(text, 1, &o.perRound);
    case kRounds:
        return ReadNumber(text, 1, &o.rounds);
    case kBaud:
        return ReadNumber(text, 1, &o.baud);
    case kNice:
        return ReadNumber(text, -20, &o.nice) && o.nice <= 19;
    case kStreamMib:
        return ReadNumber(text, 0.001, &o.streamMib);
    case kCallgrindMib:
        return ReadNumber(text, 0.001, &o.callgrindMib);
    case kIdleSeconds:
        return ReadNumber(text, 0.1, &o.idleSeconds);
    }
    return false;
}

bool ReadTextOption(int id, const char* text, BenchOptions& o)
{
    switch (id) {
    case kMmhook:
        o.mmhook = text;
        return true;
    case kMmhookBefore:
        o.mmhookBefore = text;
        return true;
    case kFloor:
        o.floor = text;
        return true;
    case kOut:
        o.out = text;
        return true;
    case kJson:
        o.json = text;
        return true;
    case kTmpfs:
        o.tmpfs = text;
        return true;
    case kExt4:
        o.ext4 = text;
        return true;
    case kOnly: {
        std::stringstream list(text);
        for (std::string name; std::getline(list, name, ',');)
            o.only.push_back(name);
        return true;
    }
    case kMeta: {
        std::string pair(text);
        auto eq = pair.find('=');
        if (eq == std::string::npos)
            return false;
        o.meta.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        return true;
    }
    }
    return ReadIntOption(id, text, o);
}

} // namespace

const char* BenchOptions::Usage()
{
    return "usage: mmhook-bench [--mmhook PATH] [--mmhook-before PATH] [--floor PATH]\n"
           "                    [--out DIR] [--json PATH] [--tmpfs DIR] [--ext4 DIR]\n"
           "                    [--samples N] [--samples-ext4 N] [--per-round N]\n"
           "                    [--stream-mib X] [--rounds N] [--idle-s X]\n"
           "                    [--callgrind-mib X] [--no-callgrind] [--baud N] [--nice N]\n"
           "                    [--only NAME,...] [--quick] [--meta KEY=VALUE]...\n"
           "contenders: floor, mmhook, mmhook-before, mmhook-tcp, mmhook-gpsd, gpsd\n";
}

std::optional<BenchOptions> BenchOptions::Parse(int argc, char** argv, std::string* error)
{
    BenchOptions o;
    optind = 1;
    opterr = 0;
    int index = 0;
    for (int id; (id = getopt_long(argc, argv, "", kOptions, &index)) != -1;) {
        if (id == kHelp) {
            error->clear();
            return std::nullopt;
        }
        if (id == kQuick) {
            MakeQuick(o);
        } else if (id == kNoCallgrind) {
            o.callgrind = false;
        } else if (id == '?' || id == ':') {
            *error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return std::nullopt;
        } else if (!ReadTextOption(id, optarg, o)) {
            *error = std::string("bad value for --") + kOptions[index].name + ": " + optarg;
            return std::nullopt;
        }
    }
    if (optind < argc) {
        *error = std::string("unexpected argument: ") + argv[optind];
        return std::nullopt;
    }
    return o;
}

bool BenchOptions::Wants(const std::string& name) const
{
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}
