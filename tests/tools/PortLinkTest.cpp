/*
 * Checks PortLink, which puts a symbolic link at a chosen path pointing to a port device and
 * removes it when it is destroyed. Its constructor replaces a symbolic link already at the path,
 * and throws std::system_error rather than overwrite an ordinary file or when the directory is
 * missing. Its destructor removes the link only while it still points where PortLink set it.
 */
#include "tools/replay/PortLink.h"
#include "tools/kit/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <system_error>

namespace {

namespace fs = std::filesystem;

TEST(PortLink, PointsAtThePortAndGoesAwayAfterwards)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    {
        // The target need not exist; only the link itself is checked.
        PortLink portLink(link, "/dev/pts/77");
        EXPECT_EQ(portLink.Path(), link);
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), "/dev/pts/77");
    }
    // symlink_status looks at the link itself, so a link left dangling to a missing /dev/pts/77
    // would still count as existing here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(PortLink, ReplacesALinkLeftBehind)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    // A link from an earlier run is already at the path before PortLink is made.
    fs::create_symlink("/dev/pts/1", link);
    PortLink portLink(link, "/dev/pts/2");
    EXPECT_EQ(fs::read_symlink(link), "/dev/pts/2");
}

TEST(PortLink, LeavesAnOrdinaryFileAlone)
{
    TempFolder dir;
    const std::string file = dir.Write("notes.txt", "keep me");
    // The existing regular file makes construction fail, and afterwards the file must keep both
    // its type and its contents.
    EXPECT_THROW(PortLink(file, "/dev/pts/2"), std::system_error);
    EXPECT_FALSE(fs::is_symlink(file));
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

TEST(PortLink, ReportsADirectoryThatDoesNotExist)
{
    TempFolder dir;
    EXPECT_THROW(PortLink(dir.PathOf("no/such/dir/gps"), "/dev/pts/2"), std::system_error);
}

TEST(PortLink, LeavesALinkSomeoneElsePutInItsPlace)
{
    TempFolder dir;
    const std::string link = dir.PathOf("gps");
    {
        PortLink portLink(link, "/dev/pts/2");
        // Another link to a different target takes the place of PortLink's own before PortLink is
        // destroyed, so its destructor must leave that link in place.
        fs::remove(link);
        fs::create_symlink("/dev/pts/9", link);
    }
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "/dev/pts/9");
}

} // namespace
