#include "tests/support/ProgramUnderTest.h"

#include "tests/support/AsNobody.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

// `name` looked up on the PATH as exec would, or `name` itself when it holds
// a slash or is found nowhere.
std::string Resolved(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (name.find('/') != std::string::npos || !path)
        return name;
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return name;
}

// Asked of the kernel as nobody, which weighs every folder on the way as
// exec would.
bool NobodyMayRun(const std::string& program)
{
    return AsNobody([&] { return std::string(::access(program.c_str(), X_OK) == 0 ? "yes" : "no"); }) == "yes";
}

// A copy of `program` in a new folder under /tmp that every user may pass,
// removed with this object.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program)
    {
        char pattern[] = "/tmp/mmhook-program-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("cannot make a folder for a copy of " + program);
        folder_ = pattern;
        namespace fs = std::filesystem;
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                            | fs::perms::others_exec);
        path_ = folder_ + "/mmhook";
        fs::copy_file(program, path_);
        fs::permissions(path_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                            | fs::perms::others_exec);
    }

    ~ReachableCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

} // namespace

std::string ProgramUnderTest::Path()
{
    const char* binary = std::getenv("MMHOOK_BINARY");
    return binary && *binary ? binary : "mmhook";
}

std::string ProgramUnderTest::PathForNobody()
{
    static const std::string program = Resolved(Path());
    if (::geteuid() != 0 || NobodyMayRun(program))
        return program;
    static const ReachableCopy copy(program);
    return copy.Path();
}
