#include "pipeline/HandoffFiles.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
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
        files.Write(sentence(i));
    done = true;
    reader.join();
    EXPECT_THAT(bad, IsEmpty());
    EXPECT_GT(reads.load(), 0);
}

struct PatternCase {
    std::string name;
    bool matches;
};

class PatternTable : public ::testing::TestWithParam<PatternCase> { };

TEST_P(PatternTable, MatchesMmfileWithAnyExtensionInAnyCase)
{
    EXPECT_EQ(HandoffFiles::MatchesPattern(GetParam().name), GetParam().matches) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PatternTable,
                         ::testing::Values(PatternCase {"mmfile.dat", true}, PatternCase {"mmfile.flg", true},
                                           PatternCase {"MMFILE.DAT", true}, PatternCase {"MmFile.Xyz", true},
                                           PatternCase {"mmfile", true}, PatternCase {"mmfile.", true},
                                           PatternCase {"mmfile.dat.123.tmp", true},
                                           PatternCase {"mymmfile.dat", false}, PatternCase {"mmfiles.dat", false},
                                           PatternCase {"mmfile_dat", false}, PatternCase {"mmfil.dat", false},
                                           PatternCase {".mmfile.dat", false}, PatternCase {"", false}));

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

} // namespace
