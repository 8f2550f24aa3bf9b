#include "pipeline/HandoffFiles.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    EXPECT_FALSE(HandoffFiles(folder.Path()).Write("$GPRMC,new"));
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
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,short\r\n");
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.dat", "mmfile.flg"));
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

struct PatternCase {
    std::string label;
    std::string name;
    bool matches;
};

class PatternTable : public ::testing::TestWithParam<PatternCase> { };

TEST_P(PatternTable, MatchesMmfileWithAnyExtensionInAnyCase)
{
    EXPECT_EQ(HandoffFiles::MatchesPattern(GetParam().name), GetParam().matches) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, PatternTable,
    ::testing::Values(
        PatternCase {"DataFile", "mmfile.dat", true}, PatternCase {"FlagFile", "mmfile.flg", true},
        PatternCase {"UpperCase", "MMFILE.DAT", true}, PatternCase {"MixedCaseOtherExtension", "MmFile.Xyz", true},
        PatternCase {"StemAlone", "mmfile", true}, PatternCase {"EmptyExtension", "mmfile.", true},
        PatternCase {"Temporary", "mmfile.dat.123.tmp", true}, PatternCase {"PrefixBefore", "mymmfile.dat", false},
        PatternCase {"LongerStem", "mmfiles.dat", false}, PatternCase {"UnderscoreNotDot", "mmfile_dat", false},
        PatternCase {"ShorterStem", "mmfil.dat", false}, PatternCase {"HiddenLookAlike", ".mmfile.dat", false},
        PatternCase {"EmptyName", "", false}),
    [](const auto& info) { return info.param.label; });

TEST(HandoffFilesTest, RemoveAllDeletesOnlyMatchingFilesAndLinks)
{
    TempFolder folder;
    TempFolder elsewhere;
    elsewhere.Write("target.txt", "keep me");
    for (const char* name : {"mmfile.dat", "mmfile.flg", "MMFILE.BAK", "mmfile", "keep.txt", "mymmfile.dat"})
        folder.Write(name, "x");
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.PathOf("sub").c_str(), 0755), 0);
    folder.Write("sub/mmfile.dat", "nested");
    folder.Write("mmfile.d/inside", "nested");
    ASSERT_EQ(::symlink(elsewhere.PathOf("target.txt").c_str(), folder.PathOf("mmfile.lnk").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", folder.PathOf("mmfile.dangling").c_str()), 0);

    EXPECT_TRUE(HandoffFiles(folder.Path()).RemoveAll());
    EXPECT_THAT(folder.Names(), ElementsAre("keep.txt", "mmfile.d", "mymmfile.dat", "sub"));
    EXPECT_EQ(folder.Read("sub/mmfile.dat"), "nested");
    EXPECT_EQ(folder.Read("mmfile.d/inside"), "nested");
    EXPECT_EQ(elsewhere.Read("target.txt"), "keep me");
}

TEST(HandoffFilesTest, RemoveAllReportsAFolderItCannotRead)
{
    TempFolder folder;
    EXPECT_TRUE(HandoffFiles(folder.Path()).RemoveAll()) << "nothing to remove is no failure";
    EXPECT_FALSE(HandoffFiles(folder.PathOf("missing")).RemoveAll());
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

// Folders the program may not add files to. The test runs as root, which
// ignores permission bits, so each hand-off runs in a child process that has
// dropped to the unprivileged user "nobody", as a user without rights in the
// host's folder would run the program.
constexpr uid_t kNobody = 65534;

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

} // namespace
