#pragma once

#include <string>

// A symbolic link that gives the port a name of the user's choice for as
// long as the replay runs.
class PortLink {
public:
    // Makes `linkPath` point at `target`. An older symbolic link there (say,
    // left by a replay that was killed) is replaced; any other file is left
    // alone and reported. Throws std::system_error.
    PortLink(std::string linkPath, std::string target);
    // Removes the link, unless something else has taken its place meanwhile.
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // The path of the link.
    const std::string& Path() const;

private:
    static bool IsSymbolicLink(const std::string& path);
    bool StillOurs() const;

    std::string path_;
    std::string target_;
};
