#include "pipeline/FolderLock.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uid_t kNobody = 65534;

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
    EXPECT_THAT(*refused, HasSubstr("Another mmhook (process " + std::to_string(holder.Pid()) + ")"));
    EXPECT_THAT(*refused, HasSubstr("'" + folder.Path() + "'"));
    EXPECT_EQ(FolderLock::Holder(folder.Path()), holder.Pid());
    holder.End();
    EXPECT_EQ(lock.Take(), std::nullopt);
}

} // namespace
