/*
 * Tests per-process sampling. Of(pid) gives memory in KiB, CPU times and context-switch counts,
 * and a process that is gone reads as zeros. Samples add up field by field, and HasOpen tells
 * whether a process holds a file, also when the file is named through a symlink.
 */
#include "tools/kit/ProcessProbe.h"

#include "tools/kit/ChildProcess.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ProcessProbe, SeesItsOwnProcessWorkAndGrow)
{
    const ProcessProbe::Sample before = ProcessProbe::Of(::getpid());
    EXPECT_GT(before.residentKiB, 0);
    EXPECT_GT(before.anonymousKiB, 0);
    EXPECT_GT(before.voluntarySwitches + before.involuntarySwitches, 0);
    // Touch 64 MiB and spin a little: the figures must follow.
    std::vector<char> block(64 << 20, 1);
    // volatile keeps the summing loop from being optimised away. The 300 ms of spinning must raise
    // scheduled CPU time by more than 0.1 s.
    volatile unsigned sum = 0;
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until)
        for (char c : block)
            sum = sum + static_cast<unsigned>(c);
    const ProcessProbe::Sample after = ProcessProbe::Of(::getpid());
    EXPECT_GE(after.residentKiB, before.residentKiB + 60 * 1024);
    EXPECT_GE(after.anonymousKiB, before.anonymousKiB + 60 * 1024);
    EXPECT_GT(after.cpuScheduledSeconds, before.cpuScheduledSeconds + 0.1);
    EXPECT_GE(after.cpuSeconds, before.cpuSeconds);
    EXPECT_EQ(ProcessProbe::ResidentKiB(::getpid()) > 0, true);
}

TEST(ProcessProbe, GivesZerosForAProcessThatIsGone)
{
    pid_t gone = 0;
    {
        ChildProcess child(ChildProcess::Request::Of({"true"}));
        ASSERT_TRUE(child.WaitForEnd(30s));
        gone = child.Pid();
    }
    const ProcessProbe::Sample sample = ProcessProbe::Of(gone);
    EXPECT_EQ(sample.residentKiB, 0);
    EXPECT_EQ(sample.cpuSeconds, 0);
    EXPECT_EQ(sample.voluntarySwitches, 0);
    EXPECT_EQ(ProcessProbe::ResidentKiB(gone), 0);
}

TEST(ProcessProbe, AddsSamplesFieldByField)
{
    // Fields in order: cpuSeconds, cpuScheduledSeconds, voluntarySwitches, involuntarySwitches,
    // residentKiB, anonymousKiB. The expectations check each sum, for example 3 + 10 = 13.
    ProcessProbe::Sample total {1.0, 2.0, 3, 4, 5, 6};
    total += ProcessProbe::Sample {0.5, 0.25, 10, 20, 30, 40};
    EXPECT_DOUBLE_EQ(total.cpuSeconds, 1.5);
    EXPECT_DOUBLE_EQ(total.cpuScheduledSeconds, 2.25);
    EXPECT_EQ(total.voluntarySwitches, 13);
    EXPECT_EQ(total.involuntarySwitches, 24);
    EXPECT_EQ(total.residentKiB, 35);
    EXPECT_EQ(total.anonymousKiB, 46);
}

TEST(ProcessProbe, KnowsWhichFilesAProcessHoldsThroughLinks)
{
    PseudoTerminal terminal;
    TempFolder folder;
    // HasOpen must resolve this link to the terminal to match the open descriptor. A path that
    // does not exist must give false.
    ASSERT_EQ(::symlink(terminal.Path().c_str(), folder.PathOf("by-id").c_str()), 0);
    EXPECT_FALSE(ProcessProbe::HasOpen(::getpid(), folder.PathOf("missing")));
    const int fd = ::open(terminal.Path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ProcessProbe::HasOpen(::getpid(), terminal.Path()));
    EXPECT_TRUE(ProcessProbe::HasOpen(::getpid(), folder.PathOf("by-id")));
    ChildProcess other(ChildProcess::Request::Of({"sh", "-c", "echo ready; exec sleep 60"}));
    ASSERT_EQ(other.FirstLine(std::chrono::seconds(30)), "ready"); // past exec: it inherited nothing
    // The descriptor was opened with O_CLOEXEC, so a process started afterwards must not hold the
    // terminal.
    EXPECT_FALSE(ProcessProbe::HasOpen(other.Pid(), terminal.Path()));
    ::close(fd);
}

} // namespace
