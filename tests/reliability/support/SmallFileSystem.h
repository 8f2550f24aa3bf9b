#pragma once

#include <string>

// A small file system of its own on a test's folder, where the machine allows
// mounting one (root, or a user namespace that may mount): one that fills up
// after a few blocks and can be made read-only while in use.
class SmallFileSystem {
public:
    // Mounts a 64 KiB tmpfs on `at`; Mounted() tells whether it worked.
    explicit SmallFileSystem(std::string at);
    // Unmounts it, also while files on it are still open.
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool Mounted() const { return mounted_; }

    // Why the mount failed.
    [[nodiscard]] std::string Why() const;

    // Makes it read-only (true) or writable again; true if that worked.
    bool SetReadOnly(bool readOnly);

private:
    std::string at_;
    bool mounted_ = false;
    int error_ = 0;
};
