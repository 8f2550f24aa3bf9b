// What one callgrind dump says: the instructions counted, and the inclusive
// cost and number of calls of chosen functions, read straight from the file.
#pragma once

#include <map>
#include <string>
#include <vector>

class CallgrindProfile {
public:
    // Reads a callgrind output file; throws BenchError when it cannot.
    CallgrindProfile(const std::string& path, const std::vector<std::string>& functions);

    unsigned long long Total() const { return total_; }
    // Instructions spent in calls of `function`, callees included.
    unsigned long long Inclusive(const std::string& function) const;
    unsigned long long Calls(const std::string& function) const;

private:
    struct Called {
        unsigned long long inclusive = 0;
        unsigned long long calls = 0;
    };
    unsigned long long total_ = 0;
    std::map<std::string, Called> called_;
};
