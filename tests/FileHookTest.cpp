// The program without its window: "Go" and "Stop" on a real pseudo-terminal,
// what it announces to a window, and what it writes to its event log.
#include "comm/FileHook.h"
#include "comm/CommError.h"
#include "comm/CommPort.h"
#include "comm/EventLog.h"
#include "pipeline/HandoffFiles.h"
#include "tests/support/AppendOnlyFolder.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using State = PortKeeper::State;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement

const std::string kSentence = "$GPRMC,081836,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E*62";

class FileHookTest : public ::testing::Test {
protected:
    void SetUp() override { hook.SetEventLog(&log); }

    // The log's lines, each without its time stamp.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(logged.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    std::string Port() const { return terminal.Path(); }

    PseudoTerminal terminal;
    TempFolder folder;
    std::ostringstream logged;
    EventLog log {logged};
    FileHook hook {QString::fromStdString(terminal.Path()), 4800, folder.Path()};
};

TEST_F(FileHookTest, GoHandsOffAndStopCleansUpWithOneLogLineEach)
{
    QSignalSpy states(&hook, &FileHook::StateChanged);
    hook.Go();
    EXPECT_EQ(hook.State(), State::Open);
    EXPECT_TRUE(hook.Port().PortOpen());
    EXPECT_EQ(hook.Port().objectName(), "MSComm1");
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("mmfile.dat") == kSentence + "\r\n"; }, kGuardMs));

    hook.Stop();
    EXPECT_EQ(hook.State(), State::Closed);
    EXPECT_THAT(folder.Names(), IsEmpty());
    EXPECT_THAT(LogLines(),
                ::testing::ElementsAre(Port() + ": opened", Port() + ": waiting for the first $GPRMC",
                                       Port() + ": handing off positions", Port() + ": stopped"));
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states.at(0).at(0).value<State>(), State::Open);
    EXPECT_EQ(states.at(1).at(0).value<State>(), State::Closed);
}

TEST_F(FileHookTest, FailedGoIsAProblemAndALogLineNeverAnException)
{
    hook.Port().SetPortName(QString::fromStdString(folder.PathOf("no-such-device")));
    QSignalSpy problems(&hook, &FileHook::Problem);
    EXPECT_NO_THROW(hook.Go());
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::PortNotFound);
    EXPECT_EQ(hook.ProblemNumber(), CommError::PortNotFound);
    EXPECT_EQ(hook.State(), State::Closed);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_THAT(LogLines().front(), HasSubstr("error 8002 " + folder.PathOf("no-such-device") + ": There is no"));
}

TEST_F(FileHookTest, StopClearsTheProblemShown)
{
    hook.Go();
    hook.Go(); // 8005: the port is open already
    ASSERT_EQ(hook.ProblemNumber(), CommError::PortAlreadyOpen);
    QSignalSpy cleared(&hook, &FileHook::ProblemCleared);
    hook.Stop();
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_EQ(hook.ProblemNumber(), 0);
}

// The first "Go" on a device not yet plugged in: it is waited for, and the
// texts say it is to appear, since it never was there to come back.
TEST_F(FileHookTest, DeviceMissingAtFirstGoIsWaitedForToAppear)
{
    const std::string missing = folder.PathOf("gps");
    hook.Port().SetPortName(QString::fromStdString(missing));
    hook.SetReconnect(true);
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Go();
    ASSERT_EQ(problems.size(), 1);
    const std::string text = problems.at(0).at(1).toString().toStdString();
    EXPECT_THAT(text, HasSubstr("Waiting for " + missing + " to appear"));
    EXPECT_THAT(text, Not(HasSubstr("come back")));
    EXPECT_EQ(hook.State(), State::Waiting);
    EXPECT_THAT(hook.StateText().toStdString(), HasSubstr("to appear"));
    EXPECT_THAT(LogLines(),
                ::testing::ElementsAre(ContainsRegex("^error 8002 "), missing + ": waiting for it to appear"));

    QSignalSpy cleared(&hook, &FileHook::ProblemCleared);
    ASSERT_EQ(::symlink(terminal.Path().c_str(), missing.c_str()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hook.State() == State::Open; }, kGuardMs));
    EXPECT_EQ(cleared.size(), 1) << "the box goes once the device stands";
    EXPECT_THAT(LogLines(), Contains(missing + ": opened")) << "it was never there to come back";
    EXPECT_THAT(LogLines(), Not(Contains(missing + ": back")));
    hook.Stop();
}

TEST_F(FileHookTest, UnusableFolderAtGoIsAProblem)
{
    FileHook elsewhere(QString::fromStdString(terminal.Path()), 4800, folder.PathOf("gone"));
    elsewhere.SetEventLog(&log);
    QSignalSpy problems(&elsewhere, &FileHook::Problem);
    elsewhere.Go();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::FolderUnusable);
    EXPECT_THAT(problems.at(0).at(1).toString().toStdString(), HasSubstr(folder.PathOf("gone")));
    EXPECT_FALSE(elsewhere.Port().PortOpen());
    EXPECT_THAT(LogLines(), ::testing::ElementsAre(ContainsRegex("^error 8040 ")));
}

// A second hook on the same folder is refused at "Go" and, stopped or gone,
// leaves the first one's files alone.
TEST_F(FileHookTest, SecondHookOnTheSameFolderIsRefusedAndHarmless)
{
    hook.Go();
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("mmfile.dat") == kSentence + "\r\n"; }, kGuardMs));
    {
        PseudoTerminal other;
        FileHook second(QString::fromStdString(other.Path()), 4800, folder.Path());
        second.SetEventLog(&log);
        QSignalSpy problems(&second, &FileHook::Problem);
        second.Go();
        ASSERT_EQ(problems.size(), 1);
        EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::FolderTaken);
        EXPECT_FALSE(second.Port().PortOpen());
        second.Stop();
    }
    EXPECT_EQ(folder.Read("mmfile.dat"), kSentence + "\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    hook.Stop();
}

// The folder is claimed in every state where the port is wanted, waiting
// included, and given up in Closed however it got there: here by turning
// reconnecting off while waiting.
TEST_F(FileHookTest, FolderIsClaimedWhileWaitingAndFreeOnceNoLongerWaiting)
{
    hook.Port().SetPortName(QString::fromStdString(folder.PathOf("gps")));
    hook.SetReconnect(true);
    hook.Go();
    ASSERT_EQ(hook.State(), State::Waiting);
    HandoffFiles other(folder.Path());
    EXPECT_NE(other.Claim(), std::nullopt) << "a second mmhook could take the folder while this one waits";

    hook.SetReconnect(false);
    ASSERT_EQ(hook.State(), State::Closed);
    EXPECT_EQ(other.Claim(), std::nullopt) << "the folder is still claimed after the wait ended";
}

// A folder renamed while in use, and a new one made under its name that
// another mmhook claims: this one never writes to, nor deletes from, the
// new folder; it says once why its hand-offs stopped, and takes its
// position out of the renamed folder too.
TEST_F(FileHookTest, RenamedFolderIsNeverWrittenThroughItsOldName)
{
    const std::string handoff = folder.PathOf("maps");
    ASSERT_EQ(::mkdir(handoff.c_str(), 0755), 0);
    FileHook first(QString::fromStdString(terminal.Path()), 4800, handoff);
    first.SetEventLog(&log);
    QSignalSpy problems(&first, &FileHook::Problem);
    first.Go();
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("maps/mmfile.dat") == kSentence + "\r\n"; }, kGuardMs));

    ASSERT_EQ(::rename(handoff.c_str(), folder.PathOf("maps.old").c_str()), 0);
    ASSERT_EQ(::mkdir(handoff.c_str(), 0755), 0);
    PseudoTerminal otherReceiver;
    FileHook second(QString::fromStdString(otherReceiver.Path()), 4800, handoff);
    second.SetEventLog(&log);
    second.Go();
    ASSERT_EQ(second.State(), State::Open) << "the new folder is free for another";
    const std::string secondSentence = "$GPRMC,2*55";
    otherReceiver.Write(secondSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("maps/mmfile.dat") == secondSentence + "\r\n"; }, kGuardMs));

    for (int i = 0; i < 3; ++i)
        terminal.Write("$GPRMC,3*54\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return problems.size() > 0; }, kGuardMs));
    QTest::qWait(200); // the other sentences arrive
    EXPECT_EQ(problems.size(), 1) << "told once";
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::HandoffFailed);
    EXPECT_EQ(folder.Read("maps/mmfile.dat"), secondSentence + "\r\n") << "written into the other's folder";
    EXPECT_FALSE(folder.Exists("maps.old/mmfile.dat")) << "the old position stayed in the renamed folder";

    EXPECT_THAT(problems.at(0).at(1).toString().toStdString(), HasSubstr("not this mmhook's"));

    first.Stop();
    EXPECT_EQ(folder.Read("maps/mmfile.dat"), secondSentence + "\r\n") << "deleted from the other's folder";
    second.Stop();
    EXPECT_FALSE(folder.Exists("maps/mmfile.dat"));
}

// Stop then Go at once, over and over, on a line that never pauses: a close
// still under way must never come back as a lost device after the reopen.
// The second row leaves the line no holder but this program, as a replay
// tool on a pseudo-terminal does, so each Stop hangs it up.
TEST_F(FileHookTest, QuickStopAndGoOnABusyLineIsNeverALoss)
{
    for (const bool heldByTheReceiver : {true, false}) {
        SCOPED_TRACE(heldByTheReceiver ? "line held by the receiver" : "line held only by this program");
        PseudoTerminal line;
        FileHook busy(QString::fromStdString(line.Path()), 4800, folder.Path());
        busy.SetEventLog(&log);
        QSignalSpy problems(&busy, &FileHook::Problem);
        busy.Go();
        ASSERT_EQ(busy.State(), State::Open);
        if (!heldByTheReceiver)
            line.CloseSlave();
        std::jthread receiver([&line](std::stop_token stop) {
            while (!stop.stop_requested()) {
                try {
                    static_cast<void>(line.TryWrite(kSentence + "\r\n"));
                } catch (const std::system_error&) {
                    // a hung-up line refuses writes until it is opened again
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        for (int round = 0; round < 40; ++round) {
            QTest::qWait(round % 4 == 0 ? 30 : 2); // sometimes a hand-off between
            busy.Stop();
            busy.Go();
            ASSERT_EQ(busy.State(), State::Open) << "round " << round << ": " << busy.ProblemText().toStdString();
        }
        QTest::qWait(100); // a loss reported late would come now
        for (const QList<QVariant>& problem : problems)
            ADD_FAILURE() << problem.at(0).toInt() << " " << problem.at(1).toString().toStdString();
        receiver.request_stop();
        receiver.join();
        busy.Stop();
    }
}

// A folder that goes away while in use (moved elsewhere, with nothing new
// under its name) is a failing hand-off, not another mmhook's folder.
TEST_F(FileHookTest, FolderGoneWhileInUseIsAFailureToWrite)
{
    const std::string handoff = folder.PathOf("maps");
    ASSERT_EQ(::mkdir(handoff.c_str(), 0755), 0);
    FileHook away(QString::fromStdString(terminal.Path()), 4800, handoff);
    away.SetEventLog(&log);
    QSignalSpy problems(&away, &FileHook::Problem);
    away.Go();
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("maps/mmfile.dat") == kSentence + "\r\n"; }, kGuardMs));

    ASSERT_EQ(::rename(handoff.c_str(), folder.PathOf("elsewhere").c_str()), 0);
    terminal.Write("$GPRMC,3*54\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return problems.size() > 0; }, kGuardMs));
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::HandoffFailed);
    const std::string text = problems.at(0).at(1).toString().toStdString();
    EXPECT_THAT(text, HasSubstr("Make the folder again, or choose another folder with --dir"));
    EXPECT_THAT(text, Not(HasSubstr("not this mmhook's")));
    EXPECT_FALSE(folder.Exists("elsewhere/mmfile.dat")) << "the position stayed in the folder moved away";
    away.Stop();
}

// Hand-offs that start failing while running are told once, not per
// sentence, and the problem clears by itself once they work again.
TEST_F(FileHookTest, FailingHandoffsAreToldOnceAndClearWhenTheyWorkAgain)
{
    hook.Go();
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("mmfile.flg") == "x\r\n"; }, kGuardMs));
    QSignalSpy problems(&hook, &FileHook::Problem);
    QSignalSpy cleared(&hook, &FileHook::ProblemCleared);
    ASSERT_EQ(::unlink(folder.PathOf("mmfile.flg").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.PathOf("mmfile.flg").c_str(), 0755), 0); // the flag cannot be written
    for (int i = 0; i < 3; ++i)
        terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return problems.size() > 0; }, kGuardMs));
    QTest::qWait(200); // the other two sentences arrive
    EXPECT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::HandoffFailed);
    EXPECT_THAT(problems.at(0).at(1).toString().toStdString(), HasSubstr(folder.Path()));

    ASSERT_EQ(::rmdir(folder.PathOf("mmfile.flg").c_str()), 0);
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleared.size() > 0; }, kGuardMs));
    EXPECT_EQ(hook.ProblemNumber(), 0);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("error 8042"); }),
              1);
    EXPECT_EQ(lines.back(), Port() + ": hand-offs work again");
    hook.Stop();
}

// Where the folder will not let the files go they are emptied, and the user
// is told once, not at every clean-up.
TEST_F(FileHookTest, FilesEmptiedInsteadOfDeletedAreToldOnce)
{
    QSignalSpy problems(&hook, &FileHook::Problem);
    hook.Go();
    terminal.Write(kSentence + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.Read("mmfile.flg") == "x\r\n"; }, kGuardMs));
    const AppendOnlyFolder appendOnly(folder.Path());
    if (!appendOnly.Set())
        GTEST_SKIP() << "this file system or user cannot make a folder append-only";
    hook.Stop();
    EXPECT_EQ(folder.Read("mmfile.dat"), "");
    hook.Go(); // the emptied files are still there for the next clean-up
    hook.Stop();
    EXPECT_EQ(folder.Read("mmfile.dat"), "");
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.at(0).at(0).toInt(), CommError::FilesNotRemoved);
}

} // namespace
