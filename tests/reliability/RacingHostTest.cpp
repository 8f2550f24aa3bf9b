// A host that reads mmfile.dat as fast as it can while thousands of
// sentences stream through the running program.
#include "tests/reliability/support/HandoffTally.h"
#include "tests/reliability/support/HostReader.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/TerminalFeed.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using ::testing::IsEmpty;

constexpr int kGuardMs = 20000; // a guard against hangs, never a speed requirement
constexpr std::uint64_t kPositionReports = 6000;

TEST(RacingHostTest, SeesOnlyWholeSentThenNewerLinesAndEveryReportIsHandedOff)
{
    PseudoTerminal terminal;
    TempFolder folder;
    HandoffTally watch(folder.Path());
    ProgramProcess program(terminal.Path(), folder.Path());
    TerminalFeed feed(terminal, program);

    // Reports 1..kPositionReports, each amid the other sentences a receiver sends.
    std::string stream;
    // Each report n sits between Other(n) and Other(n+1), so the stream holds 18000 sentences, and
    // Rmc(1) reaches the program a second time after the lone Rmc(1) sent first.
    for (std::uint64_t n = 1; n <= kPositionReports; ++n)
        stream += NumberedSentences::Other(n) + "\r\n" + NumberedSentences::Rmc(n) + "\r\n"
            + NumberedSentences::Other(n + 1) + "\r\n";
    // Maps a host read to the report number it holds, but only for a read ending in CR LF whose
    // number lies in 1..kPositionReports; a read cut before its CR LF, or any other number, gives
    // -1.
    const auto sent = [](std::string_view read) {
        const std::int64_t number = NumberedSentences::RmcNumber(read);
        const bool whole = read.size() > 2 && read.substr(read.size() - 2) == "\r\n";
        return whole && number >= 1 && number <= static_cast<std::int64_t>(kPositionReports) ? number : -1;
    };

    // The host starts reading only after this first hand-off, so mmfile.dat already exists when it
    // begins.
    ASSERT_TRUE(feed.Send(NumberedSentences::Rmc(1) + "\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return watch.Handoffs() == 1; })) << program.Log();
    HostReader host(folder.PathOf("mmfile.dat"), sent);
    ASSERT_TRUE(feed.Send(stream)) << program.Log();
    // Report 6000 is the last one sent, so seeing it means the host has seen the whole stream
    // through.
    ASSERT_TRUE(WaitUntil([&] { return host.Latest() == static_cast<std::int64_t>(kPositionReports); }))
        << "the host must get the last report\n"
        << program.Log();
    host.Stop();

    EXPECT_EQ(host.Torn(), 0) << ::testing::PrintToString(host.TornSamples());
    EXPECT_EQ(host.Vanished(), 0) << "once there, mmfile.dat never disappears while reading goes on";
    EXPECT_EQ(host.Backwards(), 0) << "a read never holds an older report than one before it";
    EXPECT_GE(host.Distinct(), 1);
    // 6001 expected: the lone first Rmc(1) plus the 6000 reports in the stream, Rmc(1) again
    // included.
    EXPECT_TRUE(WaitUntil([&] { return watch.Handoffs() >= static_cast<long>(kPositionReports) + 1; }));
    // With inotify events dropped, the hand-off count below would be incomplete.
    EXPECT_FALSE(watch.Overflowed());
    EXPECT_EQ(watch.Handoffs(), static_cast<long>(kPositionReports) + 1) << "every report is handed off, nothing else";
    // The flag follows the last data file a moment later.
    EXPECT_TRUE(WaitUntil([&] { return folder.Read("mmfile.flg") == "x\r\n"; }));
    RecordProperty("HostReads", std::to_string(host.Reads()));
    RecordProperty("DistinctReportsSeen", std::to_string(host.Distinct()));

    // SIGTERM must give exit status 0, and the end of the run must leave the folder empty.
    EXPECT_EQ(program.EndWith(SIGTERM, kGuardMs), 0) << program.Log();
    EXPECT_THAT(folder.Names(), IsEmpty());
}

} // namespace
