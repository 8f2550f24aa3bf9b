/*
 * Makes a fresh directory from a mkdtemp pattern under TMPDIR, or under /tmp when TMPDIR is unset
 * or empty, and removes it with everything in it on destruction.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nmea-replay-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Gives the owner full rights again so that remove_all can enter a directory a test locked,
    // and ignores errors so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

const std::string& TempDir::path() const
{
    return path_;
}

std::string TempDir::file(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

std::string TempDir::write(std::string_view name, std::string_view bytes) const
{
    const std::string target = file(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so a failed flush also counts as a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + target);
    return target;
}
