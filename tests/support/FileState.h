#pragma once

#include "tools/kit/TempFolder.h"

#include <optional>
#include <string>

// What a file looks like from outside: its bytes (none when it is missing)
// and when it was last written, to the nanosecond. Two equal states mean the
// file was not written in between.
struct FileState {
    std::optional<std::string> bytes;
    long long seconds = 0;
    long nanoseconds = 0;

    bool operator==(const FileState&) const = default;
};

// The state of `name` in `folder` now.
[[nodiscard]] FileState StateOf(const TempFolder& folder, const std::string& name);
