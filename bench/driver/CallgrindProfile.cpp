/*
 * Reads a callgrind output file line by line, remembering the current caller from "fn=" and callee
 * from "cfn=". A "calls=" line adds its count to the callee when it is one of the requested
 * functions, and the line after it supplies the cost added to that function's inclusive total. The
 * requested names are entered in called_ first, so any other callee is passed over. The total
 * comes from the "totals:" lines, or from "summary:" when there is none.
 */
#include "bench/driver/CallgrindProfile.h"

#include <fstream>
#include <sstream>

#include "bench/driver/BenchError.h"

namespace {

// "fn=(12) name" defines number 12; "fn=(12)" refers to it later.
std::string FunctionName(const std::string& value, std::map<std::string, std::string>& names)
{
    // "(12) main" stores "main" under "(12)" and returns it; a later "(12)" alone returns "main";
    // a name without parentheses is returned as it stands.
    if (value.empty() || value[0] != '(')
        return value;
    auto close = value.find(')');
    std::string id = value.substr(0, close + 1);
    if (close + 1 < value.size())
        names[id] = value.substr(close + 2);
    return names[id];
}

unsigned long long FirstNumber(const std::string& text)
{
    // Takes the first run of digits, so "calls=3 40" gives 3; a line with no digit makes substr
    // throw std::out_of_range.
    return std::stoull(text.substr(text.find_first_of("0123456789")));
}

} // namespace

CallgrindProfile::CallgrindProfile(const std::string& path, const std::vector<std::string>& functions)
{
    std::ifstream in(path);
    if (!in)
        throw BenchError("no callgrind output " + path);
    for (const auto& f : functions)
        called_[f];
    std::map<std::string, std::string> names;
    std::string line, caller, callee;
    // One position column (the line) unless a "positions:" line names both instr and line, in
    // which case two columns are skipped before the cost.
    int positions = 1;
    unsigned long long summary = 0, totals = 0;
    bool callCostNext = false;
    while (std::getline(in, line)) {
        if (callCostNext) {
            // The line after "calls=" holds the call's inclusive cost,
            // after the position columns.
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < positions; ++i)
                fields >> skip;
            unsigned long long cost = 0;
            fields >> cost;
            // A function calling itself is already inside its outer call.
            if (auto it = called_.find(callee); it != called_.end() && caller != callee)
                it->second.inclusive += cost;
            callCostNext = false;
        } else if (line.starts_with("fn=")) {
            caller = FunctionName(line.substr(3), names);
        } else if (line.starts_with("cfn=")) {
            callee = FunctionName(line.substr(4), names);
        } else if (line.starts_with("calls=")) {
            if (auto it = called_.find(callee); it != called_.end() && caller != callee)
                it->second.calls += FirstNumber(line);
            callCostNext = true;
        } else if (line.starts_with("positions:")) {
            positions = line.find("instr") != std::string::npos && line.find("line") != std::string::npos ? 2 : 1;
        } else if (line.starts_with("summary:")) {
            summary = FirstNumber(line);
        } else if (line.starts_with("totals:")) {
            // Each "totals:" line adds to the sum, so a file holding several parts gives their
            // sum.
            totals += FirstNumber(line);
        }
    }
    total_ = totals ? totals : summary;
}

unsigned long long CallgrindProfile::Inclusive(const std::string& function) const
{
    auto it = called_.find(function);
    // Any function that was not requested reports 0.
    return it == called_.end() ? 0 : it->second.inclusive;
}

unsigned long long CallgrindProfile::Calls(const std::string& function) const
{
    auto it = called_.find(function);
    return it == called_.end() ? 0 : it->second.calls;
}
