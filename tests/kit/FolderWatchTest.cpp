/*
 * Tests the inotify-based folder watcher. Drain returns the queued events, WaitReadable waits up
 * to the given milliseconds for some to arrive, only the requested event kinds are reported, and a
 * missing folder throws.
 */
#include "tools/kit/FolderWatch.h"

#include "tools/kit/TempFolder.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/inotify.h>

namespace {

TEST(FolderWatch, ReportsRenamesAndWritesInTheFolderInOrder)
{
    TempFolder folder;
    // The steps copy a hand-off: write a temporary file, rename it onto mmfile.dat, then write and
    // delete the flag. That must give exactly four events in this order.
    FolderWatch watch(folder.Path(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
    EXPECT_TRUE(watch.Drain().empty());
    EXPECT_FALSE(watch.WaitReadable(0));
    folder.Write("mmfile.1.0.tmp", "$GPRMC\r\n");
    ASSERT_EQ(std::rename(folder.PathOf("mmfile.1.0.tmp").c_str(), folder.PathOf("mmfile.dat").c_str()), 0);
    folder.Write("mmfile.flg", "x\r\n");
    std::remove(folder.PathOf("mmfile.flg").c_str());
    ASSERT_TRUE(watch.WaitReadable(30000));
    const std::vector<FolderWatch::Event> events = watch.Drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].mask & IN_CLOSE_WRITE);
    EXPECT_EQ(events[0].name, "mmfile.1.0.tmp");
    EXPECT_TRUE(events[1].mask & IN_MOVED_TO);
    EXPECT_EQ(events[1].name, "mmfile.dat");
    EXPECT_TRUE(events[2].mask & IN_CLOSE_WRITE);
    EXPECT_EQ(events[2].name, "mmfile.flg");
    EXPECT_TRUE(events[3].mask & IN_DELETE);
    EXPECT_FALSE(watch.Overflowed());
    EXPECT_TRUE(watch.Drain().empty());
}

TEST(FolderWatch, LeavesOutEventsNotAskedFor)
{
    TempFolder folder;
    FolderWatch watch(folder.Path(), IN_MOVED_TO);
    folder.Write("mmfile.flg", "x\r\n");
    // Writing a file raises no IN_MOVED_TO, so nothing may become readable within 50 ms.
    EXPECT_FALSE(watch.WaitReadable(50));
    EXPECT_TRUE(watch.Drain().empty());
}

TEST(FolderWatch, ThrowsForAFolderThatIsNotThere)
{
    TempFolder folder;
    EXPECT_THROW(FolderWatch(folder.PathOf("missing"), IN_MOVED_TO), std::runtime_error);
}

} // namespace
