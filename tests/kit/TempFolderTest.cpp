/*
 * Checks a temporary folder helper: it starts as a fresh empty directory, is removed with all its
 * contents when it goes out of scope, even after permissions were taken away, writes and reads
 * binary files, lists names in sorted order, counts a dangling link as present and throws when a
 * write fails.
 */
#include "tools/kit/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TempFolder, IsAFreshEmptyFolderGoneWithEverythingInItAfterwards)
{
    std::string path;
    {
        TempFolder folder;
        path = folder.Path();
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_TRUE(folder.Names().empty());
        folder.Write("file", "x");
        std::filesystem::create_directory(folder.PathOf("below"));
        folder.Write("below/deeper", "y");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFolder, IsRemovedEvenWhereATestLockedIt)
{
    std::string path;
    {
        TempFolder folder;
        path = folder.Path();
        // Mode 0 on the subfolder and read plus execute on the folder itself mean neither can have
        // entries removed until write permission is given back.
        std::filesystem::create_directory(folder.PathOf("locked"));
        folder.Write("locked/file", "x");
        ::chmod(folder.PathOf("locked").c_str(), 0);
        ::chmod(path.c_str(), S_IRUSR | S_IXUSR);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFolder, WritesReadsAndListsFiles)
{
    TempFolder folder;
    // Explicit length 6 keeps the NUL, CR LF and 0xFF bytes that a C string would cut at the NUL.
    const std::string bytes("a\0b\r\n\xff", 6);
    EXPECT_EQ(folder.Write("b.dat", bytes), folder.Path() + "/b.dat");
    folder.Write("a.flg", "x\r\n");
    EXPECT_EQ(folder.Read("b.dat"), bytes);
    EXPECT_EQ(folder.Read("missing"), std::nullopt);
    EXPECT_EQ(folder.Names(), (std::vector<std::string> {"a.flg", "b.dat"}));
}

TEST(TempFolder, CountsADanglingLinkAsAnEntry)
{
    TempFolder folder;
    // The link's target "nowhere" does not exist, so Exists must look at the link itself.
    ASSERT_EQ(::symlink("nowhere", folder.PathOf("link").c_str()), 0);
    EXPECT_TRUE(folder.Exists("link"));
    EXPECT_FALSE(folder.Exists("nowhere"));
}

TEST(TempFolder, WriteThrowsWhenTheFileCannotBeWritten)
{
    TempFolder folder;
    EXPECT_THROW(folder.Write("no-such-folder/file", "x"), std::runtime_error);
}

} // namespace
