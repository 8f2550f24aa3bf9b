#pragma once

#include <optional>
#include <string>
#include <vector>

// Finds the sample drive that nmea-replay sends when no log is named.
//
// It looks beside the installed program first (<prefix>/bin/nmea-replay
// finds <prefix>/share/mmhook/sample-drive.nmea, wherever the prefix was
// moved), then in the source tree the program was built from, then where
// `make install` puts it.
class SampleLogLocator {
public:
    // The places looked at, most preferred first.
    static std::vector<std::string> Candidates();

    // The places an installed program looks at, for its help: the candidates
    // without the source tree, each once.
    static std::vector<std::string> InstalledCandidates();

    // The first candidate that is a readable file, if any.
    static std::optional<std::string> Find();

    // Where an installed copy of mmhook keeps the sample, for messages.
    static std::string InstalledPath();

private:
    static std::optional<std::string> BesideExecutable();
};
