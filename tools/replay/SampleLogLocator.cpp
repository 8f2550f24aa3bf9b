/*
 * Builds an ordered list of places where the sample drive log may lie and returns the first one
 * that can be read. The place beside the running program comes from resolving /proc/self/exe and
 * joining the build-set relative path to that directory. The source-tree place is added only when
 * the build gave it a non-empty path. The install place always comes last. Find tries each place
 * in that order.
 */
#include "tools/replay/SampleLogLocator.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

// Set by the build: where the sample lies relative to the installed program,
// in the source tree, and once installed.
#ifndef NMEA_REPLAY_SAMPLE_FROM_BINDIR
#define NMEA_REPLAY_SAMPLE_FROM_BINDIR "../share/mmhook/sample-drive.nmea"
#endif
#ifndef NMEA_REPLAY_SAMPLE_SOURCE
#define NMEA_REPLAY_SAMPLE_SOURCE ""
#endif
#ifndef NMEA_REPLAY_SAMPLE_INSTALLED
#define NMEA_REPLAY_SAMPLE_INSTALLED "/usr/local/share/mmhook/sample-drive.nmea"
#endif

std::vector<std::string> SampleLogLocator::Candidates()
{
    std::vector<std::string> places;
    if (const std::optional<std::string> beside = BesideExecutable())
        places.push_back(*beside);
    if (!std::string_view(NMEA_REPLAY_SAMPLE_SOURCE).empty())
        places.emplace_back(NMEA_REPLAY_SAMPLE_SOURCE);
    places.push_back(InstalledPath());
    return places;
}

std::vector<std::string> SampleLogLocator::InstalledCandidates()
{
    std::vector<std::string> places;
    if (const std::optional<std::string> beside = BesideExecutable())
        places.push_back(*beside);
    // With the default paths, a program in /usr/local/bin resolves
    // "../share/mmhook/sample-drive.nmea" to /usr/local/share/mmhook/sample-drive.nmea. That
    // equals InstalledPath(), so the install place is not listed twice.
    if (places.empty() || places.front() != InstalledPath())
        places.push_back(InstalledPath());
    return places;
}

std::optional<std::string> SampleLogLocator::Find()
{
    for (const std::string& place : Candidates()) {
        std::error_code error;
        // The error_code overload makes a missing or unreachable path count as not found instead
        // of throwing. access() then checks that this process may read it.
        if (std::filesystem::is_regular_file(place, error) && ::access(place.c_str(), R_OK) == 0)
            return place;
    }
    return std::nullopt;
}

std::string SampleLogLocator::InstalledPath()
{
    return NMEA_REPLAY_SAMPLE_INSTALLED;
}

std::optional<std::string> SampleLogLocator::BesideExecutable()
{
    std::error_code error;
    // Without a readable /proc/self/exe there is no beside-the-program place. lexically_normal
    // below folds the ".." away.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return (executable.parent_path() / NMEA_REPLAY_SAMPLE_FROM_BINDIR).lexically_normal().string();
}
