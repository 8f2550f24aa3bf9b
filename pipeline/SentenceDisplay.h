#pragma once

#include <string_view>

// Where the pipeline shows an accepted sentence; the main window implements it.
class SentenceDisplay {
public:
    virtual ~SentenceDisplay() = default;

    // Replaces what is shown with `sentence` (the raw bytes of the line).
    virtual void ShowSentence(std::string_view sentence) = 0;
};
