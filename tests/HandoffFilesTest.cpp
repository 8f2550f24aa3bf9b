#include "pipeline/HandoffFiles.h"
#include "tests/support/AsNobody.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <new>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Counts the allocations of this test program, to show that a hand-off
// makes none once it has run once. Not inlined, or GCC takes the malloc and
// free inside for a mismatch with new and delete.
std::atomic<long> allocations {0};

[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(HandoffFilesTest, WritesTheLineThenTheFlagExactly)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    const std::string line("$GPRMC,\0\xe9\xff*00", 13);
    ASSERT_TRUE(files.Write(line));
    EXPECT_EQ(folder.Read("mmfile.dat"), line + "\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg"));
}

TEST(HandoffFilesTest, FilesGetTheUsualPermissions)
{
    TempFolder folder;
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(HandoffFiles(folder.Path()).Write("$GPRMC"));
    ::umask(previous);
    struct stat info { };
    ASSERT_EQ(::stat(folder.PathOf("mmfile.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the host may run as another user";
}

TEST(HandoffFilesTest, BlockedFlagLeavesTheNewDataFile)
{
    TempFolder folder;
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.flg").c_str(), 0755), 0);
    HandoffFiles files(folder.Path());
    EXPECT_FALSE(files.Write("$GPRMC,new"));
    EXPECT_EQ(files.FailureReason(), "cannot write '" + folder.PathOf("mmfile.flg") + "': Is a directory");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,new\r\n");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg"));
}

// A write that fails part-way (here the file-size limit) leaves the previous
// complete sentence in place and no temporary file behind.
TEST(HandoffFilesTest, WriteErrorKeepsThePreviousSentence)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_TRUE(files.Write("$GPRMC,short"));

    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = files.Write("$GPRMC,a sentence longer than twenty bytes");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(files.FailureReason(), "cannot write '" + folder.PathOf("mmfile.dat") + "': File too large");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,short\r\n");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg"));
}

// The hand-off runs for every sentence; after the first, with lines no
// longer than the longest so far, it allocates nothing.
TEST(HandoffFilesTest, HandOffAllocatesNothingOnceWarm)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    const std::string longest = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    ASSERT_TRUE(files.Write(longest));
    const long before = allocations.load();
    bool written = true;
    for (int i = 0; i < 100; ++i)
        written = files.Write(std::string_view(longest).substr(0, longest.size() - std::size_t(i % 10))) && written;
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_TRUE(written);
}

TEST(HandoffFilesTest, StaleTemporaryNameIsSkipped)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    const std::string stale = "mmfile." + std::to_string(::getpid()) + ".0.tmp";
    folder.Write(stale, "old");
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    EXPECT_EQ(folder.Read(stale), "old");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,1\r\n");
}

TEST(HandoffFilesTest, ReaderRacingTheWriterOnlySeesCompleteLines)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    constexpr int kSentences = 3000;
    auto sentence = [](int i) { return "$GPRMC," + std::to_string(i) + ",A,4807.038,N,01131.000,E*6A"; };
    std::set<std::string> sent;
    for (int i = 0; i < kSentences; ++i)
        sent.insert(sentence(i) + "\r\n");
    ASSERT_TRUE(files.Write(sentence(0)));

    std::atomic<bool> done {false};
    std::atomic<int> reads {0};
    std::vector<std::string> bad;
    std::thread reader([&] {
        while (!done) {
            const auto seen = folder.Read("mmfile.dat");
            ++reads;
            if (!seen || !sent.count(*seen))
                bad.push_back(seen.value_or("<missing>"));
        }
    });
    for (int i = 1; i < kSentences; ++i)
        EXPECT_TRUE(files.Write(sentence(i)));
    done = true;
    reader.join();
    EXPECT_THAT(bad, IsEmpty());
    EXPECT_GT(reads.load(), 0);
}

struct NameCase {
    std::string label;
    std::string name;
    bool handoffName;
};

class NameTable : public ::testing::TestWithParam<NameCase> { };

// "{pid}" in a name stands for this process's id, whose temporaries are its own.
TEST_P(NameTable, OnlyTheHandoffFilesAndOwnTemporariesAreRemoved)
{
    std::string name = GetParam().name;
    if (const std::size_t at = name.find("{pid}"); at != std::string::npos)
        name.replace(at, 5, std::to_string(::getpid()));
    TempFolder folder;
    folder.Write(name, "x");
    EXPECT_EQ(HandoffFiles(folder.Path()).RemoveAll(), HandoffFiles::Removal::Removed);
    EXPECT_EQ(folder.Exists(name), !GetParam().handoffName) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTable,
    ::testing::Values(NameCase {"DataFile", "mmfile.dat", true}, NameCase {"FlagFile", "mmfile.flg", true},
                      NameCase {"DataUpperCase", "MMFILE.DAT", true}, NameCase {"FlagMixedCase", "MmFile.Flg", true},
                      NameCase {"Temporary", "mmfile.{pid}.4.tmp", true}, NameCase {"UsersText", "mmfile.txt", false},
                      NameCase {"UsersDocument", "MMFILE.DOC", false}, NameCase {"StemAlone", "mmfile", false},
                      NameCase {"EmptyExtension", "mmfile.", false}, NameCase {"DataWithMore", "mmfile.data", false},
                      NameCase {"BackupOfData", "mmfile.dat.bak", false},
                      NameCase {"TemporaryWithoutCounter", "mmfile.123.tmp", false},
                      NameCase {"TemporaryWithWord", "mmfile.123.old.tmp", false},
                      NameCase {"TemporaryUpperCase", "MMFILE.{pid}.4.TMP", false},
                      NameCase {"TemporaryWithMore", "mmfile.{pid}.4.tmp.bak", false},
                      NameCase {"TemporaryOfPidZero", "mmfile.0.4.tmp", false},
                      NameCase {"PrefixBefore", "mymmfile.dat", false},
                      NameCase {"HiddenLookAlike", ".mmfile.dat", false}),
    [](const auto& info) { return info.param.label; });

// A process id that is surely not running: the highest the system hands out, plus one.
pid_t EndedPid()
{
    long highest = 4194304;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(file, "%ld", &highest) != 1)
            highest = 4194304;
        std::fclose(file);
    }
    return static_cast<pid_t>(highest + 1);
}

std::string TemporaryOf(pid_t pid)
{
    return "mmfile." + std::to_string(pid) + ".7.tmp";
}

// The user's own mmfile.* files stay; the hand-off files go in any case, a
// link as a link; a temporary file goes when this run or an ended one wrote
// it, and stays while the program that wrote it runs.
TEST(HandoffFilesTest, RemoveAllDeletesOnlyTheHandoffFiles)
{
    TempFolder folder;
    TempFolder elsewhere;
    elsewhere.Write("target.txt", "keep me");
    const std::string running = TemporaryOf(::getppid());
    for (const std::string& name :
         {std::string("MMFILE.DAT"), std::string("mmfile.flg"), std::string("mmfile.txt"), std::string("MMFILE.DOC"),
          std::string("mmfile"), std::string("mmfile.bak"), std::string("keep.txt"), std::string("mymmfile.dat"),
          TemporaryOf(::getpid()), TemporaryOf(EndedPid()), running})
        folder.Write(name, "x");
    ASSERT_EQ(::mkdir(folder.PathOf("sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.PathOf("MmFile.Flg").c_str(), 0755), 0);
    folder.Write("sub/mmfile.dat", "nested");
    ASSERT_EQ(::symlink(elsewhere.PathOf("target.txt").c_str(), folder.PathOf("Mmfile.Dat").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", folder.PathOf("mmfile.dat").c_str()), 0);

    EXPECT_EQ(HandoffFiles(folder.Path()).RemoveAll(), HandoffFiles::Removal::Removed);
    EXPECT_THAT(folder.Names(),
                ElementsAre("MMFILE.DOC", "MmFile.Flg", "keep.txt", "mmfile", running, "mmfile.bak", "mmfile.txt",
                            "mymmfile.dat", "sub"));
    EXPECT_EQ(folder.Read("sub/mmfile.dat"), "nested");
    EXPECT_EQ(elsewhere.Read("target.txt"), "keep me");
}

// Nothing stands in a folder that is gone; one that cannot be opened at all
// (a path through a file) is a failure.
TEST(HandoffFilesTest, RemoveAllInAFolderThatIsGoneOrUnreachable)
{
    TempFolder folder;
    EXPECT_EQ(HandoffFiles(folder.Path()).RemoveAll(), HandoffFiles::Removal::Removed) << "nothing to remove";
    EXPECT_EQ(HandoffFiles(folder.PathOf("missing")).RemoveAll(), HandoffFiles::Removal::Removed);
    folder.Write("file", "x");
    EXPECT_EQ(HandoffFiles(folder.PathOf("file")).RemoveAll(), HandoffFiles::Removal::Failed);
}

// A guard against a hand-off that hangs, never a speed requirement.
constexpr auto kHangGuard = std::chrono::seconds(20);

ino_t InodeOf(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t KindOf(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Runs files.Write(line) on a thread of its own. Should it still be running
// at the guard, every FIFO named mmfile.* gets a reader so that it ends, and
// the result is nothing: the hand-off would have frozen the program.
std::optional<bool> WriteWithinGuard(HandoffFiles& files, const std::string& line, const TempFolder& folder)
{
    std::packaged_task<bool()> task([&] { return files.Write(line); });
    std::future<bool> result = task.get_future();
    std::thread writer(std::move(task));
    const bool finished = result.wait_for(kHangGuard) == std::future_status::ready;
    std::vector<int> readers;
    if (!finished) {
        for (const char* name : {"mmfile.dat", "mmfile.flg"})
            readers.push_back(::open(folder.PathOf(name).c_str(), O_RDONLY | O_NONBLOCK));
    }
    writer.join();
    for (const int fd : readers)
        ::close(fd);
    return finished ? std::optional<bool>(result.get()) : std::nullopt;
}

// Something other than a plain file under one of the hand-off names: a host's
// leftover, a mistake, or a trap laid by another user of a shared folder.
struct StrangerCase {
    const char* label;
    const char* name;
    std::function<void(const TempFolder& folder, const TempFolder& elsewhere)> place;
};

void PrintTo(const StrangerCase& c, std::ostream* out)
{
    *out << c.label;
}

const StrangerCase kStrangers[] = {
    {"FifoAsFlag", "mmfile.flg",
     [](const TempFolder& f, const TempFolder&) { ::mkfifo(f.PathOf("mmfile.flg").c_str(), 0666); }},
    {"LinkAsFlag", "mmfile.flg",
     [](const TempFolder& f, const TempFolder& e) {
         ::symlink(e.PathOf("host.txt").c_str(), f.PathOf("mmfile.flg").c_str());
     }},
    {"DanglingLinkAsFlag", "mmfile.flg",
     [](const TempFolder& f, const TempFolder& e) {
         ::symlink(e.PathOf("not-there").c_str(), f.PathOf("mmfile.flg").c_str());
     }},
    {"HardLinkAsFlag", "mmfile.flg",
     [](const TempFolder& f, const TempFolder& e) {
         ::link(e.PathOf("host.txt").c_str(), f.PathOf("mmfile.flg").c_str());
     }},
    {"FifoAsData", "mmfile.dat",
     [](const TempFolder& f, const TempFolder&) { ::mkfifo(f.PathOf("mmfile.dat").c_str(), 0666); }},
    {"LinkAsData", "mmfile.dat",
     [](const TempFolder& f, const TempFolder& e) {
         ::symlink(e.PathOf("host.txt").c_str(), f.PathOf("mmfile.dat").c_str());
     }},
    {"HardLinkAsData", "mmfile.dat",
     [](const TempFolder& f, const TempFolder& e) {
         ::link(e.PathOf("host.txt").c_str(), f.PathOf("mmfile.dat").c_str());
     }},
};

class StrangerTable : public ::testing::TestWithParam<StrangerCase> { };

// The hand-off never blocks, never changes a file outside the folder, and
// leaves no temporary file; the stranger is replaced by the new file (a link
// itself, never what it points to), so the host still gets sentence and flag.
TEST_P(StrangerTable, NeverBlocksNorWritesThroughIt)
{
    const StrangerCase& c = GetParam();
    TempFolder folder;
    TempFolder elsewhere;
    elsewhere.Write("host.txt", "the host's own file");
    c.place(folder, elsewhere);
    ASSERT_TRUE(folder.Exists(c.name)) << "the stranger could not be placed";
    HandoffFiles files(folder.Path());

    const std::optional<bool> written = WriteWithinGuard(files, "$GPRMC,new", folder);
    ASSERT_TRUE(written.has_value()) << "the hand-off blocked";
    EXPECT_TRUE(*written);
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,new\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_EQ(KindOf(folder.PathOf(c.name)), S_IFREG);
    EXPECT_EQ(elsewhere.Read("host.txt"), "the host's own file");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg")) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(UnderHandoffNames, StrangerTable, ::testing::ValuesIn(kStrangers),
                         [](const auto& info) { return std::string(info.param.label); });

// mmfile.dat gets a new file each time (a reader sees old or new, whole);
// mmfile.flg stays the same file, so a host holding it open or watching it
// sees each new flag.
TEST(HandoffFilesTest, DataIsReplacedWhileTheFlagIsRewrittenInPlace)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    const ino_t firstData = InodeOf(folder.PathOf("mmfile.dat"));
    const int heldFlag = ::open(folder.PathOf("mmfile.flg").c_str(), O_RDWR);
    ASSERT_GE(heldFlag, 0);
    ASSERT_EQ(::ftruncate(heldFlag, 0), 0) << "the host takes the flag down";

    ASSERT_TRUE(files.Write("$GPRMC,2"));
    EXPECT_NE(InodeOf(folder.PathOf("mmfile.dat")), firstData);
    char seen[8] = {};
    const ssize_t got = ::pread(heldFlag, seen, sizeof seen, 0);
    ::close(heldFlag);
    EXPECT_EQ(std::string(seen, got > 0 ? std::size_t(got) : 0), "x\r\n");
}

// A flag the host left longer, or with other content, is exactly "x" CR LF after a hand-off.
TEST(HandoffFilesTest, FlagIsCutToItsRecord)
{
    TempFolder folder;
    folder.Write("mmfile.flg", "left by the host, longer than the flag");
    ASSERT_TRUE(HandoffFiles(folder.Path()).Write("$GPRMC,1"));
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
}

// A folder under the data file's name is no file to swap with: it stays, no
// temporary file is left, and the hand-off fails as a rename over it would.
TEST(HandoffFilesTest, FolderUnderTheDataNameStaysAndTheHandOffFails)
{
    TempFolder folder;
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.dat").c_str(), 0755), 0);
    HandoffFiles files(folder.Path());
    EXPECT_FALSE(files.Write("$GPRMC,1"));
    EXPECT_EQ(KindOf(folder.PathOf("mmfile.dat")), S_IFDIR);
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat")) << "no temporary file left, no flag raised";
}

// A reader that opened mmfile.dat before a hand-off keeps reading the old
// sentence whole, and no old file is left behind under any name.
TEST(HandoffFilesTest, ReaderOfTheOldDataFileKeepsItWholeAndNothingIsLeft)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    const int reader = ::open(folder.PathOf("mmfile.dat").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(files.Write("$GPRMC,2"));
    char seen[16] = {};
    const ssize_t got = ::pread(reader, seen, sizeof seen, 0);
    ::close(reader);
    EXPECT_EQ(std::string(seen, got > 0 ? std::size_t(got) : 0), "$GPRMC,1\r\n");
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,2\r\n");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg"));
}

// How the flag stands when the next hand-off comes: each way, it holds
// exactly "x" CR LF after it, the host's deletes and all.
struct FlagBefore {
    const char* label;
    void (*leave)(const TempFolder& folder);
};

const FlagBefore kFlagsBefore[] = {
    {"TakenByTheHost", [](const TempFolder& folder) { ::unlink(folder.PathOf("mmfile.flg").c_str()); }},
    {"LeftStanding", [](const TempFolder&) {}},
    {"EmptiedByTheHost", [](const TempFolder& folder) { ::truncate(folder.PathOf("mmfile.flg").c_str(), 0); }},
    {"LongerFromTheHost", [](const TempFolder& folder) { folder.Write("mmfile.flg", "taken, thank you\r\n"); }},
};

class FlagBeforeTable : public ::testing::TestWithParam<FlagBefore> { };

TEST_P(FlagBeforeTable, FlagHoldsItsRecordAfterEveryHandOff)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(files.Write("$GPRMC," + std::to_string(i)));
        EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
        GetParam().leave(folder);
    }
    ASSERT_TRUE(files.Write("$GPRMC,last"));
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_EQ(KindOf(folder.PathOf("mmfile.flg")), S_IFREG);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagBeforeTable, ::testing::ValuesIn(kFlagsBefore),
                         [](const auto& info) { return std::string(info.param.label); });

// What may happen on the way to the hand-off folder by its path. Once the
// program has looked at the path (as it does when input arrives), the next
// hand-off goes to the folder now under the name, and the one that left
// keeps no position.
struct WayChange {
    const char* label;
    // Changes the way to `parent`/way/maps, where `parent`/way/maps started as the folder handed off in.
    void (*change)(const TempFolder& parent);
};

const WayChange kWayChanges[] = {
    {"FolderRenamed",
     [](const TempFolder& parent) {
         ::rename(parent.PathOf("way/maps").c_str(), parent.PathOf("way/maps.old").c_str());
         ::mkdir(parent.PathOf("way/maps").c_str(), 0755);
     }},
    {"FolderAboveRenamed",
     [](const TempFolder& parent) {
         ::rename(parent.PathOf("way").c_str(), parent.PathOf("way.old").c_str());
         ::mkdir(parent.PathOf("way").c_str(), 0755);
         ::mkdir(parent.PathOf("way/maps").c_str(), 0755);
     }},
    {"LinkOnTheWayPointedElsewhere",
     [](const TempFolder& parent) {
         ::mkdir(parent.PathOf("other").c_str(), 0755);
         ::mkdir(parent.PathOf("other/maps").c_str(), 0755);
         ::unlink(parent.PathOf("way").c_str());
         ::symlink(parent.PathOf("other").c_str(), parent.PathOf("way").c_str());
     }},
};

class WayChangeTable : public ::testing::TestWithParam<WayChange> { };

TEST_P(WayChangeTable, NextHandOffGoesToTheFolderNowUnderTheName)
{
    TempFolder parent;
    // The folder is reached through a link, so that every row has a link on the way.
    ASSERT_EQ(::mkdir(parent.PathOf("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(parent.PathOf("real/maps").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(parent.PathOf("real").c_str(), parent.PathOf("way").c_str()), 0);
    HandoffFiles files(parent.PathOf("way/maps"));
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    files.LookAtFolderPath();
    ASSERT_TRUE(files.Write("$GPRMC,2")) << "a hand-off while the way stands";

    struct stat before { };
    ASSERT_EQ(::stat(parent.PathOf("way/maps").c_str(), &before), 0);
    const int left = ::open(parent.PathOf("way/maps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(left, 0);
    GetParam().change(parent);
    struct stat after { };
    ASSERT_EQ(::stat(parent.PathOf("way/maps").c_str(), &after), 0) << "the change left no folder under the name";
    ASSERT_NE(after.st_ino, before.st_ino) << "the change left the same folder under the name";
    files.LookAtFolderPath();
    ASSERT_TRUE(files.Write("$GPRMC,3"));
    EXPECT_EQ(parent.Read("way/maps/mmfile.dat"), "$GPRMC,3\r\n");
    struct stat kept { };
    EXPECT_NE(::fstatat(left, "mmfile.dat", &kept, AT_SYMLINK_NOFOLLOW), 0) << "the folder that left kept a position";
    ::close(left);
}

INSTANTIATE_TEST_SUITE_P(OnTheWay, WayChangeTable, ::testing::ValuesIn(kWayChanges),
                         [](const auto& info) { return std::string(info.param.label); });

// Folders the program may not add files to. The test runs as root, which
// ignores permission bits, so each hand-off runs in a child process that has
// dropped to the unprivileged user "nobody", as a user without rights in the
// host's folder would run the program.
enum ChildResult { kHandedOff = 0, kNotHandedOff = 1, kCannotDrop = 2, kFolderNotLocked = 3 };

// Runs a hand-off of `line` into `folder` as nobody. kFolderNotLocked when
// nobody could create files in the folder after all (the case would test
// nothing), unless `folderLocked` is false.
int HandOffAsNobody(const std::string& folder, const std::string& line, bool folderLocked)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(kCannotDrop);
        if (folderLocked) {
            const std::string probe = folder + "/probe-of-nobody";
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || errno != EACCES)
                ::_exit(kFolderNotLocked);
        }
        HandoffFiles files(folder);
        ::_exit(files.Write(line) ? kHandedOff : kNotHandedOff);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct LockedFolderCase {
    const char* label;
    mode_t folderMode;
    // Files the host prepared (owned by root), with their mode; 0: absent.
    mode_t dataMode;
    mode_t flagMode;
    // Whether nobody is refused new files in the folder.
    bool folderLocked;
    int result;
    std::optional<std::string> dataAfter;
    std::optional<std::string> flagAfter;
    // mmfile.dat is still the host's file (written in place, not replaced).
    bool dataKeptItsOwner;
};

void PrintTo(const LockedFolderCase& c, std::ostream* out)
{
    *out << c.label;
}

const std::string kOld = "$GPRMC,old\r\n";
const std::string kNew = "$GPRMC,new\r\n";
const std::string kFlag = "x\r\n";

const LockedFolderCase kLockedFolders[] = {
    {"ReadOnlyFolderWritableFiles", 0755, 0666, 0666, true, kHandedOff, kNew, kFlag, true},
    {"ReadOnlyFolderNoFlagYet", 0755, 0666, 0, true, kNotHandedOff, kNew, std::nullopt, true},
    {"ReadOnlyFolderReadOnlyData", 0755, 0644, 0666, true, kNotHandedOff, kOld, "", true},
    {"ReadOnlyFolderNoFiles", 0755, 0, 0, true, kNotHandedOff, std::nullopt, std::nullopt, false},
    {"StickyFolderHostsFiles", 01777, 0666, 0666, false, kHandedOff, kNew, kFlag, true},
    {"StickyFolderNoFiles", 01777, 0, 0, false, kHandedOff, kNew, kFlag, false},
    {"OpenFolderReadOnlyFiles", 0777, 0644, 0644, false, kHandedOff, kNew, kFlag, false},
};

class LockedFolderTable : public ::testing::TestWithParam<LockedFolderCase> { };

// Where the folder refuses a new file or a rename but the files themselves
// are writable, the hand-off is written in place; otherwise the usual rename
// is used. Never a temporary file left behind.
TEST_P(LockedFolderTable, HandsOffWhereverTheFilesAreWritable)
{
    const LockedFolderCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to drop to the user nobody";
    TempFolder folder;
    if (c.dataMode != 0) {
        folder.Write("mmfile.dat", kOld);
        ASSERT_EQ(::chmod(folder.PathOf("mmfile.dat").c_str(), c.dataMode), 0);
    }
    if (c.flagMode != 0) {
        folder.Write("mmfile.flg", "");
        ASSERT_EQ(::chmod(folder.PathOf("mmfile.flg").c_str(), c.flagMode), 0);
    }
    ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);

    EXPECT_EQ(HandOffAsNobody(folder.Path(), "$GPRMC,new", c.folderLocked), c.result);
    EXPECT_EQ(folder.Read("mmfile.dat"), c.dataAfter);
    EXPECT_EQ(folder.Read("mmfile.flg"), c.flagAfter);
    struct stat info { };
    const bool dataOwnedByRoot = ::lstat(folder.PathOf("mmfile.dat").c_str(), &info) == 0 && info.st_uid == 0;
    EXPECT_EQ(dataOwnedByRoot, c.dataKeptItsOwner);
    for (const std::string& name : folder.Names())
        EXPECT_TRUE(name == "mmfile.dat" || name == "mmfile.flg") << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(Folders, LockedFolderTable, ::testing::ValuesIn(kLockedFolders),
                         [](const auto& info) { return std::string(info.param.label); });

// A user who is neither nobody nor root, owning the files another user of
// a shared folder left there.
constexpr uid_t kSomeoneElse = 4242;

// Turns fs.protected_regular on (1, as Debian ships it) for the life of the
// object where the system has it off and lets root change it, so the sticky
// folder cases run under the setting users have; puts the old value back.
class ProtectedRegular {
public:
    ProtectedRegular()
    {
        std::ifstream in(kPath);
        in >> previous_;
        if (previous_ == "0")
            changed_ = static_cast<bool>(std::ofstream(kPath) << "1\n");
    }
    ~ProtectedRegular()
    {
        if (changed_)
            std::ofstream(kPath) << previous_ << "\n";
    }
    ProtectedRegular(const ProtectedRegular&) = delete;
    ProtectedRegular& operator=(const ProtectedRegular&) = delete;

    // True if the protection is on now.
    bool On() const
    {
        std::ifstream in(kPath);
        std::string value;
        in >> value;
        return !value.empty() && value != "0";
    }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_regular";
    std::string previous_;
    bool changed_ = false;
};

// Places mmfile.dat and mmfile.flg holding a position, owned by `owner`
// with `mode`, then sets the folder's mode (the folder belongs to root).
void PlaceHandoffFiles(const TempFolder& folder, uid_t owner, mode_t fileMode, mode_t folderMode)
{
    for (const char* name : {"mmfile.dat", "mmfile.flg"}) {
        folder.Write(name, name == std::string("mmfile.dat") ? kOld : kFlag);
        ASSERT_EQ(::chown(folder.PathOf(name).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(folder.PathOf(name).c_str(), fileMode), 0);
    }
    ASSERT_EQ(::chmod(folder.Path().c_str(), folderMode), 0);
}

const char* RemovalName(HandoffFiles::Removal removal)
{
    switch (removal) {
    case HandoffFiles::Removal::Removed:
        return "removed";
    case HandoffFiles::Removal::Emptied:
        return "emptied";
    case HandoffFiles::Removal::Failed:
        return "failed";
    }
    return "?";
}

struct RefusingFolderCase {
    const char* label;
    uid_t fileOwner;
    mode_t fileMode;
    mode_t folderMode;
    std::string removal;
    // What mmfile.dat and mmfile.flg hold after the clean-up (nothing: gone).
    std::optional<std::string> dataAfter;
    std::optional<std::string> flagAfter;
};

void PrintTo(const RefusingFolderCase& c, std::ostream* out)
{
    *out << c.label;
}

const RefusingFolderCase kRefusingFolders[] = {
    {"StickyFolderSomeoneElsesFiles", kSomeoneElse, 0666, 01777, "emptied", "", ""},
    {"StickyFolderOwnFiles", kNobody, 0644, 01777, "removed", std::nullopt, std::nullopt},
    {"ReadOnlyFolderWritableFiles", 0, 0666, 0755, "emptied", "", ""},
    {"UnlistableFolderWritableFiles", 0, 0666, 0111, "emptied", "", ""},
    {"ReadOnlyFolderReadOnlyFiles", 0, 0644, 0755, "failed", kOld, kFlag},
    {"OpenFolderReadOnlyFiles", 0, 0644, 0777, "removed", std::nullopt, std::nullopt},
};

class RefusingFolderTable : public ::testing::TestWithParam<RefusingFolderCase> { };

// Where the folder refuses to delete the hand-off files but they may be
// written, they are emptied, so the host finds no position; the result says
// which happened. In a sticky folder the files are another user's, which
// fs.protected_regular guards against opening with O_CREAT.
TEST_P(RefusingFolderTable, EmptiesWhatItMayNotDelete)
{
    const RefusingFolderCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the files to other users and drop to nobody";
    const ProtectedRegular protection;
    TempFolder folder;
    PlaceHandoffFiles(folder, c.fileOwner, c.fileMode, c.folderMode);

    EXPECT_EQ(AsNobody([&] { return RemovalName(HandoffFiles(folder.Path()).RemoveAll()); }), c.removal);
    EXPECT_EQ(folder.Read("mmfile.dat"), c.dataAfter);
    EXPECT_EQ(folder.Read("mmfile.flg"), c.flagAfter);
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusingFolderTable, ::testing::ValuesIn(kRefusingFolders),
                         [](const auto& info) { return std::string(info.param.label); });

// What the sticky folder cases rest on: with fs.protected_regular on, opening
// another user's file in a sticky world-writable folder with O_CREAT is
// refused, though the same open without O_CREAT is let through.
TEST(HandoffFilesTest, ProtectedRegularRefusesCreateOnSomeoneElsesFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the files to other users and drop to nobody";
    const ProtectedRegular protection;
    if (!protection.On())
        GTEST_SKIP() << "fs.protected_regular is off here and cannot be turned on";
    TempFolder folder;
    PlaceHandoffFiles(folder, kSomeoneElse, 0666, 01777);
    const std::string path = folder.PathOf("mmfile.dat");
    const auto openWith = [&](int flags) {
        const int fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
        const std::string result = fd >= 0 ? "opened" : std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return result;
    };
    EXPECT_EQ(AsNobody([&] { return openWith(O_CREAT); }), std::strerror(EACCES));
    EXPECT_EQ(AsNobody([&] { return openWith(0); }), "opened");
}

// A hand-off into another user's files in a sticky folder (the folder lets
// nobody replace them) is written into them in place, under the protection.
TEST(HandoffFilesTest, HandsOffIntoSomeoneElsesFilesInAStickyFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the files to other users and drop to nobody";
    const ProtectedRegular protection;
    TempFolder folder;
    PlaceHandoffFiles(folder, kSomeoneElse, 0666, 01777);

    const std::string written = AsNobody([&] {
        HandoffFiles files(folder.Path());
        return files.Write("$GPRMC,new") ? std::string("written") : files.FailureReason();
    });
    EXPECT_EQ(written, "written");
    EXPECT_EQ(folder.Read("mmfile.dat"), kNew);
    EXPECT_EQ(folder.Read("mmfile.flg"), kFlag);
    struct stat info { };
    ASSERT_EQ(::lstat(folder.PathOf("mmfile.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kSomeoneElse) << "written in place, not replaced";
}

struct FolderCheckCase {
    const char* label;
    std::function<std::string(const TempFolder& folder)> prepare; // returns the folder to check
    // Empty: usable; otherwise a part of the text.
    std::string problem;
};

void PrintTo(const FolderCheckCase& c, std::ostream* out)
{
    *out << c.label;
}

// Makes the folder read-only for nobody, with mmfile.dat and mmfile.flg of
// `dataMode` and `flagMode` (0: absent).
std::string ReadOnlyWith(const TempFolder& folder, mode_t dataMode, mode_t flagMode)
{
    for (const auto& [name, mode] : {std::pair {"mmfile.dat", dataMode}, std::pair {"mmfile.flg", flagMode}}) {
        if (mode != 0) {
            folder.Write(name, "");
            ::chmod(folder.PathOf(name).c_str(), mode);
        }
    }
    ::chmod(folder.Path().c_str(), 0755);
    return folder.Path();
}

const FolderCheckCase kFolderChecks[] = {
    {"Writable", [](const TempFolder& f) { return ::chmod(f.Path().c_str(), 0777), f.Path(); }, ""},
    {"Missing", [](const TempFolder& f) { return ::chmod(f.Path().c_str(), 0755), f.PathOf("missing"); },
     "missing' does not exist: create it"},
    {"AFile", [](const TempFolder& f) { return ::chmod(f.Path().c_str(), 0755), f.Write("plain", "x"); },
     "plain' is not a folder"},
    {"ReadOnly", [](const TempFolder& f) { return ReadOnlyWith(f, 0, 0); },
     "' does not let this user create files: give"},
    {"ReadOnlyWithWritableFiles", [](const TempFolder& f) { return ReadOnlyWith(f, 0666, 0666); }, ""},
    {"ReadOnlyWithWritableDataOnly", [](const TempFolder& f) { return ReadOnlyWith(f, 0666, 0); },
     "' does not let this user create files: give"},
    {"ReadOnlyWithReadOnlyFiles", [](const TempFolder& f) { return ReadOnlyWith(f, 0644, 0644); },
     "' does not let this user create files: give"},
    {"Unreachable",
     [](const TempFolder& f) {
         ::mkdir(f.PathOf("closed").c_str(), 0700);
         ::mkdir(f.PathOf("closed/inner").c_str(), 0777);
         ::chmod(f.Path().c_str(), 0777);
         return f.PathOf("closed/inner");
     },
     "inner' cannot be reached (Permission denied)"},
};

class FolderCheckTable : public ::testing::TestWithParam<FolderCheckCase> { };

// Checked as nobody, whom permissions bind; the check leaves nothing behind.
TEST_P(FolderCheckTable, SaysWhetherHandoffsCanBeWritten)
{
    const FolderCheckCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to drop to nobody";
    TempFolder folder;
    const std::string checked = c.prepare(folder);
    const std::vector<std::string> before = folder.Names();

    // The window's words name its menu item where the command line's name the option.
    for (const auto& [voice, remedy] :
         {std::pair {Voice::CommandLine, "choose another folder with --dir"},
          std::pair {Voice::Window, "choose another folder: right-click, Hand-off folder…"}}) {
        const std::string problem = AsNobody([&] {
            HandoffFiles files(checked);
            files.SetVoice(voice);
            return files.FolderProblem().value_or("");
        });
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_THAT(problem, ::testing::HasSubstr(c.problem));
            EXPECT_THAT(problem, ::testing::HasSubstr(remedy));
        }
        if (voice == Voice::Window) {
            EXPECT_THAT(problem, ::testing::Not(::testing::HasSubstr("--")));
        }
    }
    EXPECT_EQ(folder.Names(), before) << "the check left something behind";
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderCheckTable, ::testing::ValuesIn(kFolderChecks),
                         [](const auto& info) { return std::string(info.param.label); });

// Root ignores permission bits; a folder it can write is usable, and the
// check leaves nothing there.
TEST(HandoffFilesTest, FolderCheckLeavesNothingBehind)
{
    TempFolder folder;
    EXPECT_EQ(HandoffFiles(folder.Path()).FolderProblem(), std::nullopt);
    EXPECT_THAT(folder.Names(), IsEmpty());
}

} // namespace
