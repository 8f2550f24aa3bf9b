/*
 * Makes a unique folder under the system temporary path and offers whole-file reads, writes,
 * checks and sorted listings by name inside it. The destructor deletes the folder and everything
 * in it.
 */
#include "TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mmhook-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of `pattern` in place, so path_ takes the created name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> TempFolder::Read(const std::string& name) const
{
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // A file that opens but is empty still yields an empty string, not nullopt.
    if (in.bad())
        return std::nullopt;
    return content.str();
}

void TempFolder::Write(const std::string& name, const std::string& content) const
{
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out << content;
}

bool TempFolder::Exists(const std::string& name) const
{
    struct stat info { };
    // lstat rather than stat, so a link whose target is gone still counts.
    return ::lstat(PathOf(name).c_str(), &info) == 0;
}

std::vector<std::string> TempFolder::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Sorted because directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}
