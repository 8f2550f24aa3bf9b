#include "comm/PortControl.h"
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "pipeline/HandoffFiles.h"
#include "tests/support/AppendOnlyFolder.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PortControlTest : public ::testing::Test {
protected:
    void SetUp() override { port.SetPortName(QString::fromStdString(terminal.Path())); }

    PseudoTerminal terminal;
    TempFolder folder;
    CommPort port;
    HandoffFiles files {folder.Path()};
    PortControl control {port, files};
};

TEST_F(PortControlTest, StartOpensForOneCharacterPerNotification)
{
    std::vector<std::string> taken;
    port.SetOnComm([&] { taken.emplace_back(port.Input()); });
    control.Start();
    EXPECT_TRUE(port.PortOpen());
    terminal.Write("ab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() >= 2; }, 10000));
    EXPECT_THAT(taken, ElementsAre("a", "b"));
}

// The user's own mmfile.* files survive Go and Stop.
TEST_F(PortControlTest, StopClosesThePortAndRemovesOnlyTheHandOffFiles)
{
    for (const char* name : {"mmfile.txt", "MMFILE.DOC", "mmfile.old", "notes.txt"})
        folder.Write(name, "mine");
    control.Start();
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    EXPECT_EQ(control.Stop(), HandoffFiles::Removal::Removed);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_THAT(folder.Names(), ElementsAre("MMFILE.DOC", "mmfile.old", "mmfile.txt", "notes.txt"));
}

// Where the folder will not let the files go, Stop empties them, so no
// position stands, and says so.
TEST_F(PortControlTest, StopEmptiesWhatTheFolderWillNotDelete)
{
    control.Start();
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    const AppendOnlyFolder appendOnly(folder.Path());
    if (!appendOnly.Set())
        GTEST_SKIP() << "this file system or user cannot make a folder append-only";
    EXPECT_EQ(control.Stop(), HandoffFiles::Removal::Emptied);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(folder.Read("mmfile.dat"), "");
    EXPECT_EQ(folder.Read("mmfile.flg"), "");
}

TEST_F(PortControlTest, StopWithNothingOpenOrWrittenIsQuiet)
{
    EXPECT_NO_THROW(control.Stop());
    EXPECT_NO_THROW(control.Stop());
    EXPECT_FALSE(port.PortOpen());
}

// Files an earlier run left go on Stop even when the port was never opened,
// as long as no other mmhook holds the folder.
TEST_F(PortControlTest, StopWithoutGoRemovesLeftoversOfAFreeFolder)
{
    folder.Write("MMFILE.DAT", "$GPRMC,old\r\n");
    folder.Write("mmfile.flg", "x\r\n");
    folder.Write("mmfile.txt", "mine");
    EXPECT_EQ(control.Stop(), HandoffFiles::Removal::Removed);
    EXPECT_THAT(folder.Names(), ElementsAre("mmfile.txt"));
    EXPECT_FALSE(control.FolderClaimed());
}

// A refused start leaves the port closed; the folder stays claimed for
// whoever drives the port to decide (a wait keeps it, Closed gives it up).
TEST_F(PortControlTest, FailedStartRaisesAndLeavesThePortClosed)
{
    port.SetPortName(QStringLiteral("/dev/mmhook-no-such-port"));
    EXPECT_THROW(control.Start(), CommError);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(control.FolderClaimed());
    control.Release();
    HandoffFiles other(folder.Path());
    EXPECT_EQ(other.Claim(), std::nullopt) << "released, the folder is free for another";
}

// Raises `number` from `start` with a text holding every one of `parts`.
template <typename Start> void ExpectCommError(Start start, int number, const std::vector<std::string>& parts)
{
    try {
        start();
        ADD_FAILURE() << "no error raised";
    } catch (const CommError& error) {
        EXPECT_EQ(error.ErrorNumber(), number) << error.what();
        for (const std::string& part : parts)
            EXPECT_THAT(error.what(), HasSubstr(part));
    }
}

TEST_F(PortControlTest, UnusableFolderIsRefusedBeforeThePortOpens)
{
    HandoffFiles missing(folder.PathOf("missing"));
    PortControl refused(port, missing);
    ExpectCommError([&] { refused.Start(); }, CommError::FolderUnusable,
                    {"'" + folder.PathOf("missing") + "' does not exist", "--dir"});
    EXPECT_FALSE(port.PortOpen());
}

// A second control on the same folder (another instance) is refused at Go
// with the folder and the holder's process id, keeps its port closed, and
// its Stop, like a window closed without Go, leaves the first one's files.
TEST_F(PortControlTest, SecondOnTheSameFolderIsRefusedAndLeavesTheFilesAlone)
{
    PseudoTerminal otherTerminal;
    CommPort otherPort;
    otherPort.SetPortName(QString::fromStdString(otherTerminal.Path()));
    HandoffFiles otherFiles(folder.Path());
    PortControl second(otherPort, otherFiles);
    EXPECT_EQ(second.Stop(), HandoffFiles::Removal::Removed) << "closed without Go";

    control.Start();
    ASSERT_TRUE(files.Write("$GPRMC,first"));
    ExpectCommError([&] { second.Start(); }, CommError::FolderTaken,
                    {"'" + folder.Path() + "'", "process " + std::to_string(::getpid())});
    EXPECT_FALSE(otherPort.PortOpen());
    EXPECT_EQ(second.Stop(), HandoffFiles::Removal::Removed);
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,first\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");

    EXPECT_EQ(control.Stop(), HandoffFiles::Removal::Removed);
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_NO_THROW(second.Start()) << "free once the first has stopped";
    EXPECT_TRUE(otherPort.PortOpen());
}

// Go on an open port is refused by the port, but the folder stays this
// control's; so does it after Close, for a port about to be opened again.
TEST_F(PortControlTest, KeepsItsClaimThroughASecondGoAndAClose)
{
    HandoffFiles otherFiles(folder.Path());
    PortControl other(port, otherFiles);
    control.Start();
    ExpectCommError([&] { control.Start(); }, CommError::PortAlreadyOpen, {});
    EXPECT_TRUE(control.FolderClaimed());
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    EXPECT_EQ(control.Close(), HandoffFiles::Removal::Removed);
    EXPECT_FALSE(port.PortOpen());
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_TRUE(control.FolderClaimed());
    ExpectCommError([&] { other.Start(); }, CommError::FolderTaken, {});
    EXPECT_NO_THROW(control.Start());
    EXPECT_TRUE(port.PortOpen());
}

TEST_F(PortControlTest, StartAfterStopReadsAgain)
{
    std::string taken;
    port.SetOnComm([&] { taken += port.Input(); });
    control.Start();
    control.Stop();
    control.Start();
    terminal.Write("go");
    ASSERT_TRUE(QTest::qWaitFor([&] { return taken.size() >= 2; }, 10000));
    EXPECT_EQ(taken, "go");
}

} // namespace
