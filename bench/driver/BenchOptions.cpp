/*
 * Turns mmhook-bench's command line into a BenchOptions. One table pairs each long option with a
 * reader that checks and stores its value, and Parse builds getopt_long's table from it, using
 * each option's index as the value getopt returns. A reader that returns false makes Parse report
 * the option by name, and --help, having no reader, makes Parse return nothing with an empty
 * error. Options apply in the order given, so "--quick --samples 500" keeps 500 while "--samples
 * 500 --quick" ends with 200.
 */
#include "bench/driver/BenchOptions.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <sstream>
#include <vector>

#include <getopt.h>

namespace {

using Reader = std::function<bool(BenchOptions&, const char*)>;

// A whole-text number at least `least`; from_chars rejects "x" and "12x".
template <typename Number> Reader NumberAtLeast(Number BenchOptions::*field, Number least)
{
    // The member pointer and bound are captured by value, so one template serves the int and
    // double fields, and from_chars parses whichever type the field has: "--rounds 0" fails as 0 <
    // 1, "--stream-mib 0.5" passes.
    return [=](BenchOptions& o, const char* text) {
        std::string_view s(text);
        Number value {};
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // The end check rejects trailing text, and the bound check rejects values under `least`.
        if (ec != std::errc() || end != s.data() + s.size() || value < least)
            return false;
        o.*field = value;
        return true;
    };
}

Reader Text(std::string BenchOptions::*field)
{
    return [=](BenchOptions& o, const char* text) {
        o.*field = text;
        return true;
    };
}

Reader Flag(void (*set)(BenchOptions&))
{
    return [=](BenchOptions& o, const char*) {
        set(o);
        return true;
    };
}

bool ReadOnly(BenchOptions& o, const char* text)
{
    // Items are appended, so repeated --only options add up; "a,,b" yields an empty name between
    // the commas.
    std::stringstream list(text);
    for (std::string name; std::getline(list, name, ',');)
        o.only.push_back(name);
    return true;
}

bool ReadMeta(BenchOptions& o, const char* text)
{
    std::string pair(text);
    // Splits at the first '=', so "k=a=b" stores key "k" with value "a=b", and "k=" stores an
    // empty value.
    auto eq = pair.find('=');
    if (eq == std::string::npos)
        return false;
    o.meta.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    return true;
}

// For checking the bench itself: too few samples for figures worth quoting.
void MakeQuick(BenchOptions& o)
{
    // Every figure that sets how long a measurement runs is lowered; the file paths stay as they
    // were.
    o.samples = 200;
    o.samplesExt4 = 100;
    o.streamMib = 2;
    o.rounds = 1;
    o.idleSeconds = 2;
    o.callgrindMib = 0.25;
    o.syscallSamples = 50;
}

struct Option {
    const char* name;
    bool takesValue;
    Reader read;
};

const std::vector<Option>& Options()
{
    static const std::vector<Option> options = {
        {"mmhook", true, Text(&BenchOptions::mmhook)},
        {"mmhook-before", true, Text(&BenchOptions::mmhookBefore)},
        {"floor", true, Text(&BenchOptions::floor)},
        {"out", true, Text(&BenchOptions::out)},
        {"json", true, Text(&BenchOptions::json)},
        {"tmpfs", true, Text(&BenchOptions::tmpfs)},
        {"ext4", true, Text(&BenchOptions::ext4)},
        {"samples", true, NumberAtLeast(&BenchOptions::samples, 1)},
        {"samples-ext4", true, NumberAtLeast(&BenchOptions::samplesExt4, 0)},
        {"per-round", true, NumberAtLeast(&BenchOptions::perRound, 1)},
        {"rounds", true, NumberAtLeast(&BenchOptions::rounds, 1)},
        {"baud", true, NumberAtLeast(&BenchOptions::baud, 1)},
        {"nice", true, NumberAtLeast(&BenchOptions::nice, -20)},
        {"stream-mib", true, NumberAtLeast(&BenchOptions::streamMib, 0.001)},
        {"callgrind-mib", true, NumberAtLeast(&BenchOptions::callgrindMib, 0.001)},
        {"idle-s", true, NumberAtLeast(&BenchOptions::idleSeconds, 0.1)},
        {"syscall-samples", true, NumberAtLeast(&BenchOptions::syscallSamples, 0)},
        {"no-callgrind", false, Flag([](BenchOptions& o) { o.callgrind = false; })},
        {"only", true, ReadOnly},
        {"quick", false, Flag(MakeQuick)},
        {"meta", true, ReadMeta},
        {"help", false, nullptr},
    };
    // Built once on first use; Parse relies on the order staying fixed, since getopt hands back
    // positions in this vector.
    return options;
}

} // namespace

const char* BenchOptions::Usage()
{
    return "usage: mmhook-bench [--mmhook PATH] [--mmhook-before PATH] [--floor PATH]\n"
           "                    [--out DIR] [--json PATH] [--tmpfs DIR] [--ext4 DIR]\n"
           "                    [--samples N] [--samples-ext4 N] [--per-round N]\n"
           "                    [--stream-mib X] [--rounds N] [--idle-s X]\n"
           "                    [--callgrind-mib X] [--no-callgrind] [--syscall-samples N]\n"
           "                    [--baud N] [--nice N]\n"
           "                    [--only NAME,...] [--quick] [--meta KEY=VALUE]...\n"
           "contenders: floor, mmhook, mmhook-before, mmhook-tcp, mmhook-gpsd, gpsd\n";
}

std::optional<BenchOptions> BenchOptions::Parse(int argc, char** argv, std::string* error)
{
    std::vector<option> table;
    for (std::size_t i = 0; i < Options().size(); ++i)
        table.push_back({Options()[i].name, Options()[i].takesValue ? required_argument : no_argument, nullptr,
                         static_cast<int>(i)});
    // getopt_long needs an all-null entry to find the end of the table.
    table.push_back({nullptr, 0, nullptr, 0});
    BenchOptions o;
    // Resetting optind lets Parse run again in the same process, and opterr 0 keeps getopt from
    // printing, since every error goes out through *error.
    optind = 1;
    opterr = 0;
    // The leading "+" stops scanning at the first non-option word, which the check after the loop
    // reports; the 22 indices stay below '?' and ':' so they cannot be mistaken for those.
    for (int id; (id = getopt_long(argc, argv, "+", table.data(), nullptr)) != -1;) {
        if (id == '?' || id == ':') {
            *error = std::string("unknown option or missing value: ") + argv[optind - 1];
            return std::nullopt;
        }
        const Option& given = Options()[static_cast<std::size_t>(id)];
        if (!given.read) { // --help
            error->clear();
            return std::nullopt;
        }
        if (!given.read(o, optarg)) {
            *error = std::string("bad value for --") + given.name + ": " + optarg;
            return std::nullopt;
        }
    }
    if (optind < argc) {
        *error = std::string("unexpected argument: ") + argv[optind];
        return std::nullopt;
    }
    // The reader for --nice only enforces -20, so the top of the -20..19 range is checked here,
    // once every option has been read.
    if (o.nice > 19) {
        *error = "bad value for --nice: " + std::to_string(o.nice);
        return std::nullopt;
    }
    return o;
}

bool BenchOptions::Wants(const std::string& name) const
{
    // An empty list means every contender is wanted.
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}
