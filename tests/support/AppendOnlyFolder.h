#pragma once

#include <string>

// Makes a folder append-only for the life of the object, where the file
// system allows: then it refuses to delete files, even to root, while the
// files themselves may still be written.
class AppendOnlyFolder {
public:
    // Sets the flag on the folder at `path`; Set() says whether it took.
    explicit AppendOnlyFolder(const std::string& path);
    ~AppendOnlyFolder();
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

    // False where the file system or the test's rights do not allow it.
    [[nodiscard]] bool Set() const { return set_; }

private:
    [[nodiscard]] bool Flags(bool appendOnly) const;

    int fd_;
    bool set_ = false;
};
