#pragma once

#include <string>
#include <string_view>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
public:
    // Creates the directory; fails the test's assertions by throwing if it cannot.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory's path.
    const std::string& path() const;

    // The path of `name` inside the directory.
    std::string file(std::string_view name) const;

    // Writes `bytes` to the file `name` inside the directory and returns its path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::string path_;
};
