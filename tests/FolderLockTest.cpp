#include "pipeline/FolderLock.h"
#include "tests/support/AsNobody.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A process that takes the lock on a folder and holds it until it is
// killed; as the user nobody when the test runs as root, since the lock must
// keep out every user.
class LockHolder {
public:
    explicit LockHolder(const std::string& folder)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL); // no holder outlives a crashed test
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                ::_exit(2);
            FolderLock lock(folder);
            const char taken = lock.Take() ? 'n' : 'y';
            if (::write(ready[1], &taken, 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char taken = 0;
        taken_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { End(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t Pid() const { return pid_; }
    bool Taken() const { return taken_; }

    // Kills the holder as a crash would, and reaps it.
    void End()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

// The lock adds nothing to the folder, and taking it again while held is no refusal.
TEST(FolderLockTest, TakesTheFolderWithoutAFileInIt)
{
    TempFolder folder;
    FolderLock lock(folder.Path());
    EXPECT_EQ(lock.Take(), std::nullopt);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(lock.Take(), std::nullopt) << "a second Go of the same holder";
    EXPECT_EQ(FolderLock::Holder(folder.Path()), ::getpid());
    EXPECT_THAT(folder.Names(), IsEmpty());
    lock.Release();
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(FolderLock::Holder(folder.Path()), std::nullopt);
}

// Two locks in one process stand for two instances: the second is refused
// until the first lets go. Another folder is not affected.
TEST(FolderLockTest, SecondLockOnTheSameFolderIsRefused)
{
    TempFolder folder;
    TempFolder other;
    FolderLock first(folder.Path());
    FolderLock second(folder.Path());
    FolderLock elsewhere(other.Path());
    ASSERT_EQ(first.Take(), std::nullopt);
    const std::optional<std::string> refused = second.Take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr("'" + folder.Path() + "'"));
    EXPECT_THAT(*refused, HasSubstr("process " + std::to_string(::getpid())));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(elsewhere.Take(), std::nullopt);
    first.Release();
    EXPECT_EQ(second.Take(), std::nullopt);
}

// The refusal names the way to another folder as its reader takes it.
TEST(FolderLockTest, RefusalNamesTheRemedyInTheReadersWords)
{
    TempFolder folder;
    FolderLock first(folder.Path());
    ASSERT_EQ(first.Take(), std::nullopt);
    for (const auto& [voice, remedy] :
         {std::pair {Voice::CommandLine, "choose another folder with --dir"},
          std::pair {Voice::Window, "choose another folder: right-click, Hand-off folder…"}}) {
        FolderLock second(folder.Path());
        second.SetVoice(voice);
        const std::optional<std::string> refused = second.Take();
        ASSERT_TRUE(refused.has_value());
        EXPECT_THAT(*refused, HasSubstr(remedy));
    }
}

// The refusal names the holder as the holder's own window names itself: its
// process, what it reads and since when.
TEST(FolderLockTest, RefusalSaysWhatTheHolderReadsAndSinceWhen)
{
    TempFolder folder;
    FolderLock first(folder.Path());
    first.SetReads("/dev/ttyUSB0");
    EXPECT_EQ(first.Self(), std::nullopt) << "nothing is held yet";
    ASSERT_EQ(first.Take(), std::nullopt);
    const std::optional<FolderLock::Claimant> self = first.Self();
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->reads, "/dev/ttyUSB0");
    const std::string described = FolderLock::Describe(*self);
    EXPECT_THAT(described, MatchesRegex("process [0-9]+, reading /dev/ttyUSB0 since [0-9][0-9]:[0-9][0-9]"));

    const std::optional<FolderLock::Claimant> found = FolderLock::ClaimantOf(folder.Path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(FolderLock::Describe(*found), described);
    FolderLock second(folder.Path());
    second.SetVoice(Voice::Window);
    const std::optional<std::string> refused = second.Take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr("Another mmhook (" + described + ") already hands off in"));
    EXPECT_THAT(*refused, HasSubstr("its window's tip and its About box name process " + std::to_string(::getpid())));
    first.Release();
    EXPECT_EQ(first.Self(), std::nullopt);
}

struct DescribeCase {
    const char* name;
    FolderLock::Claimant claimant;
    const char* pattern;
};

// How a holder is named, from all it left down to its process alone.
TEST(FolderLockTest, AHolderIsNamedByAllThatIsKnownOfIt)
{
    const std::time_t now = std::time(nullptr);
    const std::time_t daysAgo = now - 3 * 24 * 60 * 60;
    const DescribeCase cases[] = {
        {"everything",
         {42, "gpsd://localhost", now},
         "process 42, reading gpsd://localhost since [0-9][0-9]:[0-9][0-9]"},
        {"no source", {42, "", now}, "process 42, handing off since [0-9][0-9]:[0-9][0-9]"},
        {"another day",
         {42, "/dev/ttyACM0", daysAgo},
         "process 42, reading /dev/ttyACM0 since [0-9]{4}-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]"},
        {"the process alone", {42, "", 0}, "process 42"},
    };
    for (const DescribeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(FolderLock::Describe(c.claimant), MatchesRegex(c.pattern));
    }
}

// A holder that cannot write the lock file (another user made it) leaves no
// note: the one an earlier holder left is not told as its own.
TEST(FolderLockTest, ANoteAnEndedHolderLeftIsNotTheNewHolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for a holder that may not write the lock file";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    {
        FolderLock earlier(folder.Path());
        earlier.SetReads("/dev/earlier");
        ASSERT_EQ(earlier.Take(), std::nullopt);
    }
    LockHolder holder(folder.Path());
    ASSERT_TRUE(holder.Taken());
    const std::optional<FolderLock::Claimant> found = FolderLock::ClaimantOf(folder.Path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, holder.Pid());
    EXPECT_EQ(found->reads, "");
}

// The same folder reached by another path (a link to it) is the same folder.
TEST(FolderLockTest, AnotherPathToTheFolderIsTheSameFolder)
{
    TempFolder folder;
    TempFolder links;
    ASSERT_EQ(::symlink(folder.Path().c_str(), links.PathOf("to-folder").c_str()), 0);
    FolderLock first(folder.Path());
    FolderLock second(links.PathOf("to-folder"));
    ASSERT_EQ(first.Take(), std::nullopt);
    EXPECT_TRUE(second.Take().has_value());
}

// Another process (another user, when the test may change user) holds the
// folder: refused with its process id; once it has died, however it died,
// the folder is free.
TEST(FolderLockTest, AnotherProcessHoldsTheFolderUntilItEnds)
{
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    LockHolder holder(folder.Path());
    ASSERT_TRUE(holder.Taken());
    FolderLock lock(folder.Path());
    const std::optional<std::string> refused = lock.Take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr("Another mmhook (process " + std::to_string(holder.Pid())));
    EXPECT_THAT(*refused, HasSubstr("'" + folder.Path() + "'"));
    EXPECT_EQ(FolderLock::Holder(folder.Path()), holder.Pid());
    holder.End();
    EXPECT_EQ(lock.Take(), std::nullopt);
}

// What a claim on `folder` by the user nobody gives: the refusal, or "<claimed>".
std::string TakeAsNobody(const std::string& folder)
{
    return AsNobody([&] { return FolderLock(folder).Take().value_or("<claimed>"); });
}

struct UnlistedFolderCase {
    const char* label;
    mode_t mode;
    uid_t owner;
};

void PrintTo(const UnlistedFolderCase& c, std::ostream* out)
{
    *out << c.label;
}

// Folders the user nobody may enter but not list, so it cannot lock the
// folder itself: a drop box of its own, where it may write but not read, and
// one it may only pass through.
const UnlistedFolderCase kUnlistedFolders[] = {
    {"DropBox", 0300, kNobody},
    {"EnterOnly", 0111, 0},
};

class UnlistedFolderTable : public ::testing::TestWithParam<UnlistedFolderCase> { };

// Nobody's claim on such a folder still keeps out every other mmhook: one of
// the same user, and one of root, which could lock the folder itself. Each
// refusal names the holder; once it has ended, the folder is free.
TEST_P(UnlistedFolderTable, ClaimKeepsOutEveryOtherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to drop to nobody";
    TempFolder folder;
    ASSERT_EQ(::chown(folder.Path().c_str(), GetParam().owner, GetParam().owner), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), GetParam().mode), 0);
    LockHolder holder(folder.Path());
    ASSERT_TRUE(holder.Taken());
    const std::string held = "Another mmhook (process " + std::to_string(holder.Pid());

    EXPECT_THAT(TakeAsNobody(folder.Path()), HasSubstr(held));
    FolderLock root(folder.Path());
    const std::optional<std::string> refused = root.Take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr(held));
    EXPECT_FALSE(root.Held());
    EXPECT_TRUE(root.HeldByAnother());
    EXPECT_EQ(FolderLock::Holder(folder.Path()), holder.Pid());

    holder.End();
    EXPECT_EQ(root.Take(), std::nullopt);
    EXPECT_THAT(TakeAsNobody(folder.Path()), HasSubstr("Another mmhook (process " + std::to_string(::getpid())));
    EXPECT_THAT(folder.Names(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, UnlistedFolderTable, ::testing::ValuesIn(kUnlistedFolders),
                         [](const auto& info) { return std::string(info.param.label); });

// Root claims a drop box first, under a umask that takes every right of
// others: nobody must still meet the claim, not be kept from it some other way.
TEST(FolderLockTest, ClaimUnderANarrowUmaskKeepsOutOtherUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to drop to nobody";
    TempFolder folder;
    ASSERT_EQ(::chown(folder.Path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0300), 0);
    FolderLock root(folder.Path());
    const mode_t umask = ::umask(077);
    const std::optional<std::string> refused = root.Take();
    ::umask(umask);
    ASSERT_EQ(refused, std::nullopt);
    EXPECT_THAT(TakeAsNobody(folder.Path()), HasSubstr("Another mmhook (process " + std::to_string(::getpid())));
}

// A missing folder cannot be claimed, and is not counted as claimed either.
TEST(FolderLockTest, MissingFolderIsNotClaimed)
{
    TempFolder folder;
    FolderLock lock(folder.PathOf("missing"));
    const std::optional<std::string> refused = lock.Take();
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr("'" + folder.PathOf("missing") + "'"));
    EXPECT_THAT(*refused, HasSubstr("choose another folder with --dir"));
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.HeldByAnother());
    EXPECT_EQ(lock.Error(), ENOENT);
    EXPECT_EQ(lock.Handle(), -1);
}

// The lock file a claim on `folder` uses, as the manual names it: in
// /run/lock or /tmp, after the folder's device and inode; empty if there is none.
std::string LockFileOf(const std::string& folder)
{
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0)
        return {};
    for (const char* place : {"/run/lock", "/tmp"}) {
        char path[96];
        std::snprintf(path, sizeof path, "%s/mmhook-folder-%llx-%llx", place,
                      static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
        struct stat key { };
        if (::lstat(path, &key) == 0)
            return path;
    }
    return {};
}

// Where the lock file cannot be had (something else stands under its name),
// there is no claim at all, and the refusal says what is in the way.
TEST(FolderLockTest, FolderWhoseLockFileCannotBeHadIsNotClaimed)
{
    TempFolder folder;
    FolderLock lock(folder.Path());
    ASSERT_EQ(lock.Take(), std::nullopt);
    lock.Release();
    const std::string key = LockFileOf(folder.Path());
    ASSERT_FALSE(key.empty()) << "no lock file was made";
    ASSERT_EQ(::unlink(key.c_str()), 0);
    ASSERT_EQ(::mkdir(key.c_str(), 0755), 0);

    const std::optional<std::string> refused = lock.Take();
    ::rmdir(key.c_str());
    ASSERT_TRUE(refused.has_value());
    EXPECT_THAT(*refused, HasSubstr("'" + folder.Path() + "' cannot be claimed: its lock file " + key));
    EXPECT_THAT(*refused, HasSubstr("delete it if no mmhook is running"));
    EXPECT_FALSE(lock.Held());
    EXPECT_FALSE(lock.HeldByAnother());
    EXPECT_EQ(lock.Take(), std::nullopt) << "free once the way is clear";
}

} // namespace
