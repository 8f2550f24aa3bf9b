#include "comm/PortControl.h"
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "pipeline/HandoffFiles.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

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

TEST_F(PortControlTest, StopClosesThePortAndRemovesTheHandOffFiles)
{
    control.Start();
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    folder.Write("mmfile.old", "x");
    folder.Write("notes.txt", "mine");
    control.Stop();
    EXPECT_FALSE(port.PortOpen());
    EXPECT_THAT(folder.Names(), ElementsAre("notes.txt"));
}

TEST_F(PortControlTest, StopWithNothingOpenOrWrittenIsQuiet)
{
    EXPECT_NO_THROW(control.Stop());
    EXPECT_NO_THROW(control.Stop());
    EXPECT_FALSE(port.PortOpen());
}

TEST_F(PortControlTest, FailedStartRaisesAndLeavesThePortClosed)
{
    port.SetPortName(QStringLiteral("/dev/mmhook-no-such-port"));
    EXPECT_THROW(control.Start(), CommError);
    EXPECT_FALSE(port.PortOpen());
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
