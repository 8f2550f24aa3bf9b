#pragma once

#include <optional>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end of a test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's absolute path.
    const std::string& Path() const { return path_; }

    // The path of `name` inside the folder.
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

    // The whole content of the file `name`, or nothing if it cannot be read.
    std::optional<std::string> Read(const std::string& name) const;

    // Creates (or replaces) the file `name` holding `content`.
    void Write(const std::string& name, const std::string& content) const;

    // True if an entry called `name` exists (a dangling link counts).
    bool Exists(const std::string& name) const;

    // The names in the folder, sorted, without "." and "..".
    std::vector<std::string> Names() const;

private:
    std::string path_;
};
