// The program run the plain way, in the folder it was started from (no
// --dir), among other files: the end of a run removes the hand-off files
// mmfile.dat and mmfile.flg (files or links, in any letter case) only, never
// the user's other mmfile.* files, a folder, a file in a subfolder, or what a
// link points to.
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"
#include "ui/Form1.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

bool IsLink(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Never opens the file unless it is a regular one: opening a FIFO to read it
// would let a writer blocked on it go on, and hide a hang.
bool IsRegularHolding(const TempFolder& folder, const std::string& name, const std::string& content)
{
    struct stat info { };
    return ::lstat(folder.PathOf(name).c_str(), &info) == 0 && S_ISREG(info.st_mode) && folder.Read(name) == content;
}

class WorkingFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        elsewhere.Write("host-position.txt", "the host's own file");
        for (const char* name : {"keep.txt", "mymmfile.dat", "mmfile", "MMFILE.BAK", "MmFile.Old", "mmfile.txt",
                                 "MMFILE.DOC", "MMFILE.FLG"})
            folder.Write(name, "x");
        ASSERT_EQ(::mkdir(folder.PathOf("mmfile.d").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(folder.PathOf("sub").c_str(), 0755), 0);
        folder.Write("mmfile.d/inside", "nested");
        folder.Write("sub/mmfile", "nested");
        folder.Write("sub/mmfile.dat", "nested");
        ASSERT_EQ(::symlink(elsewhere.PathOf("host-position.txt").c_str(), folder.PathOf("mmfile.dat").c_str()), 0);
    }

    // Everything but the hand-off files is still there.
    void ExpectOnlyHandoffFilesGone()
    {
        EXPECT_THAT(folder.Names(),
                    ElementsAre("MMFILE.BAK", "MMFILE.DOC", "MmFile.Old", "keep.txt", "mmfile", "mmfile.d",
                                "mmfile.txt", "mymmfile.dat", "sub"));
        EXPECT_EQ(folder.Read("mmfile.d/inside"), "nested");
        EXPECT_EQ(folder.Read("sub/mmfile"), "nested");
        EXPECT_EQ(folder.Read("sub/mmfile.dat"), "nested");
        EXPECT_EQ(elsewhere.Read("host-position.txt"), "the host's own file");
    }

    PseudoTerminal terminal;
    TempFolder folder;
    TempFolder elsewhere;
};

// No sentence was handed off: the link named mmfile.dat is still a link at
// the end, and goes as a link.
TEST_F(WorkingFolderTest, EndOfRunRemovesTheLinkNotWhatItPointsTo)
{
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);
    // With the port open the program is running its event loop and handles signals.
    ASSERT_TRUE(WaitUntil([&] { return program.HasOpen(terminal.Path()); })) << program.Log();
    ASSERT_TRUE(feed.Send(NumberedSentences::Other(0) + "\r\n" + NumberedSentences::Other(1) + "\r\n"))
        << program.Log();
    ASSERT_TRUE(IsLink(folder.PathOf("mmfile.dat")));
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    ExpectOnlyHandoffFilesGone();
}

// A hand-off replaces the link itself with the new file; it never writes
// through the link into the file it points to.
TEST_F(WorkingFolderTest, HandOffReplacesTheLinkAndLeavesItsTargetAlone)
{
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);
    const std::string report = NumberedSentences::Rmc(1);
    ASSERT_TRUE(feed.Send(report + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("mmfile.flg") == "x\r\n"; })) << program.Log();
    EXPECT_FALSE(IsLink(folder.PathOf("mmfile.dat")));
    EXPECT_EQ(folder.Read("mmfile.dat"), report + "\r\n");
    EXPECT_EQ(elsewhere.Read("host-position.txt"), "the host's own file");
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    ExpectOnlyHandoffFilesGone();
}

// "Stop" in the window, working in its current folder as the program does.
TEST_F(WorkingFolderTest, StopRemovesOnlyTheMmfileFilesAndLinks)
{
    const std::string started = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    {
        Form1 window(QString::fromStdString(terminal.Path()));
        window.show();
        window.Command1_Click();
        terminal.Write(NumberedSentences::Other(0) + "\r\n");
        QTest::qWait(50);
        window.Command2_Click();
        EXPECT_FALSE(window.MSComm1().PortOpen());
    }
    ASSERT_EQ(::chdir(started.c_str()), 0);
    ExpectOnlyHandoffFilesGone();
}

// Started without --dir, as the desktop entry starts it, the program hands
// off in the folder it started in, named by its path like any other: once
// that folder is renamed and a new one made under its name (as a map
// program that starts afresh does), the next position goes to the new one,
// where the map looks, and the renamed one is left with no position in it.
TEST(WorkingFolderRenameTest, NextPositionGoesToTheFolderNowUnderItsName)
{
    PseudoTerminal terminal;
    TempFolder parent;
    const std::string started = parent.PathOf("map");
    ASSERT_EQ(::mkdir(started.c_str(), 0755), 0);
    ProgramProcess program(terminal.Path(), started);
    TerminalFeed feed(terminal, program);
    const std::string first = NumberedSentences::Rmc(1) + "\r\n";
    ASSERT_TRUE(feed.Send(first));
    ASSERT_TRUE(WaitUntil([&] { return parent.Read("map/mmfile.flg") == "x\r\n"; })) << program.Log();
    ASSERT_EQ(parent.Read("map/mmfile.dat"), first);

    ASSERT_EQ(::rename(started.c_str(), parent.PathOf("renamed").c_str()), 0);
    ASSERT_EQ(::mkdir(started.c_str(), 0755), 0);
    const std::string second = NumberedSentences::Rmc(2) + "\r\n";
    ASSERT_TRUE(feed.Send(second));
    EXPECT_TRUE(WaitUntil([&] { return parent.Read("map/mmfile.flg") == "x\r\n"; })) << program.Log();
    EXPECT_EQ(parent.Read("map/mmfile.dat"), second);
    EXPECT_FALSE(parent.Exists("renamed/mmfile.dat"));
    EXPECT_FALSE(parent.Exists("renamed/mmfile.flg"));

    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_FALSE(parent.Exists("map/mmfile.dat"));
}

// Something left under the flag's name that the program must neither block
// on nor write through.
struct FlagStranger {
    const char* label;
    void (*place)(const TempFolder& folder, const TempFolder& elsewhere);
};

void PrintTo(const FlagStranger& stranger, std::ostream* out)
{
    *out << stranger.label;
}

class FlagStrangerTest : public WorkingFolderTest, public ::testing::WithParamInterface<FlagStranger> { };

// The program neither freezes (a FIFO without a reader) nor changes the
// host's file (a link): the stranger is replaced by the flag, and each hand-off
// after it goes through.
TEST_P(FlagStrangerTest, ProgramReplacesItAndKeepsHandingOff)
{
    GetParam().place(folder, elsewhere);
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);
    for (const std::uint64_t n : {1, 2}) {
        const std::string report = NumberedSentences::Rmc(n);
        ASSERT_TRUE(feed.Send(report + "\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return IsRegularHolding(folder, "mmfile.dat", report + "\r\n"); }))
            << program.Log();
        ASSERT_TRUE(WaitUntil([&] { return IsRegularHolding(folder, "mmfile.flg", "x\r\n"); }))
            << "the flag never came\n"
            << program.Log();
    }
    EXPECT_EQ(elsewhere.Read("host-position.txt"), "the host's own file");
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    ExpectOnlyHandoffFilesGone();
}

INSTANTIATE_TEST_SUITE_P(
    UnderTheFlagsName, FlagStrangerTest,
    ::testing::Values(FlagStranger {"FifoWithoutReader",
                                    [](const TempFolder& folder, const TempFolder&) {
                                        ASSERT_EQ(::mkfifo(folder.PathOf("mmfile.flg").c_str(), 0644), 0);
                                    }},
                      FlagStranger {"LinkToTheHostsFile",
                                    [](const TempFolder& folder, const TempFolder& elsewhere) {
                                        ASSERT_EQ(::symlink(elsewhere.PathOf("host-position.txt").c_str(),
                                                            folder.PathOf("mmfile.flg").c_str()),
                                                  0);
                                    }}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
