#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes, even where a test took away its permissions.
class TempFolder {
public:
    // Creates the folder; throws std::runtime_error if it cannot.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's absolute path.
    const std::string& Path() const { return path_; }

    // The path of `name` inside the folder.
    std::string PathOf(std::string_view name) const;

    // The whole content of the file `name`, or nothing if it cannot be read.
    std::optional<std::string> Read(std::string_view name) const;

    // Creates (or replaces) the file `name` holding `content` and returns its
    // path; throws std::runtime_error if it cannot be written.
    std::string Write(std::string_view name, std::string_view content) const;

    // True if an entry called `name` exists (a dangling link counts).
    bool Exists(std::string_view name) const;

    // The names in the folder, sorted, without "." and "..".
    std::vector<std::string> Names() const;

private:
    std::string path_;
};
