/*
 * Keeps the hand-off folder "map" and every folder that ever held that name, each as a Folder
 * record in folders_. handoff_ indexes the record now under the name, and away_ stacks the records
 * renamed away. The constructor makes "map" with the user's own files in it, plus a link to it.
 * RenameAway, MakeNew and RenameBack move records between the name and the stack, and RenameBack
 * always takes the newest one off the stack. MakeUsable writes mode 0755 back onto every folder
 * and makes sure one stands under the name again, while RemoveLeftovers deletes only the program's
 * files, in every folder.
 */
#include "tests/reliability/support/FaultFolders.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user's own files, which share the folder with the hand-off: among them
// one that only looks like the program's.
constexpr const char* kOwnFiles[] = {"mmfile_keep.txt", "notes.txt", "mmfile.txt"};

// A small file system holds only so many folders with files in them.
constexpr std::size_t kMostAway = 2;

// Goes by prefix and suffix alone, so any "mmfile.…tmp" name counts, while the user's "mmfile.txt"
// and "mmfile_keep.txt" never do.
bool IsTemporary(const std::string& name)
{
    return name.starts_with("mmfile.") && name.ends_with(".tmp");
}

} // namespace

FaultFolders::FaultFolders(const TempFolder& base, std::optional<uid_t> user)
    : base_(base)
    , user_(user)
{
    GiveAway("");
    Create();
    // The target is the bare relative name, so the link resolves to whichever folder holds "map"
    // at the moment, even after renames.
    if (::symlink(kHandoff, LinkPath().c_str()) != 0)
        throw std::runtime_error("cannot link " + LinkPath());
}

const FaultFolders::Folder* FaultFolders::Handoff() const
{
    return handoff_ ? &folders_[*handoff_] : nullptr;
}

void FaultFolders::Create()
{
    if (::mkdir(HandoffPath().c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + HandoffPath());
    GiveAway(kHandoff);
    Folder folder;
    folder.name = kHandoff;
    for (const char* name : kOwnFiles)
        WriteOwn(folder, name);
    // Taken before the push, so the index points at the element about to be appended.
    handoff_ = folders_.size();
    folders_.push_back(std::move(folder));
}

// On a full file system the file may stay short; what it holds then is what must stay.
void FaultFolders::WriteOwn(Folder& folder, const std::string& name) const
{
    const std::string relative = folder.name + "/" + name;
    // A failed write is swallowed; StateOf below records whatever actually landed, and that is
    // what later checks compare against.
    try {
        base_.Write(relative, "the user's own " + name + ", not the program's\n");
    } catch (const std::runtime_error&) {
    }
    GiveAway(relative);
    folder.own[name] = StateOf(base_, relative);
}

void FaultFolders::GiveAway(const std::string& name) const
{
    if (user_)
        ::chown(base_.PathOf(name).c_str(), *user_, *user_);
}

bool FaultFolders::RenameAway(Clock::time_point at)
{
    // At most kMostAway (2) folders may be away at once; a third rename is refused.
    if (!handoff_ || away_.size() >= kMostAway)
        return false;
    // folders_ only grows, so the suffix is unique: with three folders made, the name is
    // "map.away-3".
    const std::string name = "map.away-" + std::to_string(folders_.size());
    if (std::rename(HandoffPath().c_str(), base_.PathOf(name).c_str()) != 0)
        return false;
    Folder& folder = folders_[*handoff_];
    folder.name = name;
    folder.leftAt = at;
    away_.push_back(*handoff_);
    handoff_.reset();
    return true;
}

bool FaultFolders::MakeNew(Clock::time_point at)
{
    // If the current folder cannot be renamed away, nothing new is created and the name keeps its
    // old folder.
    if (handoff_ && !RenameAway(at))
        return false;
    Create();
    return true;
}

bool FaultFolders::RenameBack()
{
    // Refused while a folder already holds the name, so a rename never lands on the current
    // hand-off folder.
    if (handoff_ || away_.empty())
        return false;
    Folder& folder = folders_[away_.back()];
    if (std::rename(base_.PathOf(folder.name).c_str(), HandoffPath().c_str()) != 0)
        return false;
    folder.name = kHandoff;
    folder.leftAt.reset();
    handoff_ = away_.back();
    away_.pop_back();
    return true;
}

bool FaultFolders::SetMode(mode_t mode)
{
    if (!handoff_ || ::chmod(HandoffPath().c_str(), mode) != 0)
        return false;
    Folder& folder = folders_[*handoff_];
    folder.mode = mode;
    // Sticky: 0555 lacks S_IWUSR and sets the flag, and a later 0755 does not clear it, because
    // files emptied while deletes were refused stay that way.
    folder.refusedDeletes = folder.refusedDeletes || (mode & S_IWUSR) == 0;
    return true;
}

void FaultFolders::MakeUsable(Clock::time_point at)
{
    // Away folders are reset too, and chmod errors are ignored, so a folder that cannot be changed
    // does not stop the others.
    for (Folder& folder : folders_) {
        ::chmod(base_.PathOf(folder.name).c_str(), 0755);
        folder.mode = 0755;
    }
    // The folder renamed away last is preferred; a new one is made only when nothing can be
    // renamed back.
    if (!handoff_ && !RenameBack())
        MakeNew(at);
}

void FaultFolders::RemoveLeftovers() const
{
    for (const Folder& folder : folders_) {
        std::error_code ignored;
        // The error_code overload skips a folder that cannot be listed instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(base_.PathOf(folder.name), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name == "mmfile.dat" || name == "mmfile.flg" || IsTemporary(name))
                std::filesystem::remove(entry.path(), ignored);
        }
    }
}
