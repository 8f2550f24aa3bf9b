#pragma once

#include <string_view>

// Where the pipeline tells that hand-offs stopped or started working again,
// once per change rather than once per sentence; the window implements it.
class HandoffReport {
public:
    virtual ~HandoffReport() = default;

    // A hand-off failed after the last one worked (or as the first one);
    // `reason` names the file and the system's reason.
    virtual void HandoffFailed(std::string_view reason) = 0;

    // A hand-off worked again after failing.
    virtual void HandoffRestored() = 0;
};
