/*
 * Makes a uniquely named folder in the system temp directory, then reads, writes, checks and lists
 * files there by bare name through PathOf, and deletes the whole tree on destruction. The
 * destructor first gives the owner back full permissions down the tree, because remove_all cannot
 * empty a folder it may not list or write.
 */
#include "tools/kit/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Gives the owner back every permission on `folder` and the folders below
// it, so that removing them cannot fail on one a test had locked.
void UnlockFolders(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Permissions come first: without read and execute on this folder, the listing below would
    // fail and its subfolders would stay locked.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end; entry.increment(ignored)) {
        // Links are skipped, so folders outside the tree keep their permissions.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            UnlockFolders(entry->path());
    }
}

} // namespace

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mmhook-test-XXXXXX").string();
    // mkdtemp overwrites the trailing X's of `pattern` in place with the name it chose, so the
    // string's own buffer is passed and then kept as the path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    UnlockFolders(path_);
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::PathOf(std::string_view name) const
{
    return path_ + "/" + std::string(name);
}

std::optional<std::string> TempFolder::Read(std::string_view name) const
{
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file leaves `in` good and yields an empty string; only a failed read gives nothing.
    if (in.bad())
        return std::nullopt;
    return content.str();
}

std::string TempFolder::Write(std::string_view name, std::string_view content) const
{
    const std::string target = PathOf(name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked after close() so a failed final flush also counts as a failed write.
    if (!out)
        throw std::runtime_error("cannot write " + target);
    return target;
}

bool TempFolder::Exists(std::string_view name) const
{
    struct stat info { };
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
