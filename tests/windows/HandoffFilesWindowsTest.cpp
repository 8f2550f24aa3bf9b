#include "pipeline/FolderLock.h"
#include "pipeline/HandoffFiles.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

// The hand-off files on Windows, where a reader may hold a file open without
// letting it be deleted or replaced, and the folder claim is a named kernel
// object instead of a lock on the folder.

namespace {

using ::testing::HasSubstr;

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// A file held open the way a map reads it: `share` says what others may do meanwhile.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD share)
        : handle_(::CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~HeldFile()
    {
        if (Open())
            ::CloseHandle(handle_);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// The whole of the file at `path`, read sharing everything, as current
// programs open a file they only read; nothing if it cannot be opened.
std::optional<std::string> ReadSharingAll(const std::string& path)
{
    const HANDLE file
        = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string content(4096, '\0');
    DWORD got = 0;
    const bool read = ::ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    ::CloseHandle(file);
    if (!read)
        return std::nullopt;
    content.resize(got);
    return content;
}

constexpr DWORD kReadSharing = FILE_SHARE_READ;
constexpr DWORD kReadWriteSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST(HandoffFilesWindowsTest, WritesTheLineThenTheFlagByteForByte)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,1\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_THAT(folder.Names(), ::testing::ElementsAre("mmfile.dat", "mmfile.flg"));
}

// A map that holds mmfile.dat open without delete sharing keeps it from
// being replaced; the hand-off is written into the file itself instead.
TEST(HandoffFilesWindowsTest, ReaderWithoutDeleteSharingGetsTheLineInPlace)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write("$GPRMC,first,longer,than,the,next"));
    HeldFile reader(folder.PathOf("mmfile.dat"), kReadWriteSharing);
    ASSERT_TRUE(reader.Open());
    EXPECT_TRUE(files.Write("$GPRMC,2"));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,2\r\n");
    EXPECT_EQ(folder.Read("mmfile.flg"), "x\r\n");
    EXPECT_THAT(folder.Names(), ::testing::ElementsAre("mmfile.dat", "mmfile.flg"));
}

// One that does not even share writing: the hand-off is skipped, the old
// sentence and flag stay as they were, and nothing is left behind.
TEST(HandoffFilesWindowsTest, ReaderSharingNothingButReadingSkipsTheHandoff)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    ASSERT_TRUE(::DeleteFileW(Wide(folder.PathOf("mmfile.flg")).c_str()));
    HeldFile reader(folder.PathOf("mmfile.dat"), kReadSharing);
    ASSERT_TRUE(reader.Open());
    EXPECT_FALSE(files.Write("$GPRMC,2"));
    EXPECT_THAT(files.FailureReason(), HasSubstr("mmfile.dat"));
    EXPECT_EQ(folder.Read("mmfile.dat"), "$GPRMC,1\r\n");
    EXPECT_THAT(folder.Names(), ::testing::ElementsAre("mmfile.dat"));
}

// A reader that opens, reads and closes the file as fast as it can only ever
// finds a whole line: a hand-off replaces the file, or, while the reader has
// it open, writes it in place under a lock that fails the reader's read.
TEST(HandoffFilesWindowsTest, RacingReaderOnlySeesWholeLines)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    const std::string shortLine = "$GPRMC,1";
    const std::string longLine = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    ASSERT_TRUE(files.Write(longLine));
    std::atomic<bool> done {false};
    std::atomic<int> torn {0};
    std::atomic<int> reads {0};
    std::string firstTorn;
    std::thread reader([&] {
        while (!done) {
            const std::optional<std::string> content = ReadSharingAll(folder.PathOf("mmfile.dat"));
            if (!content)
                continue;
            ++reads;
            if (*content != shortLine + "\r\n" && *content != longLine + "\r\n") {
                if (torn++ == 0)
                    firstTorn = *content;
            }
        }
    });
    bool allWritten = true;
    for (int i = 0; i < 500; ++i)
        allWritten = files.Write(i % 2 ? shortLine : longLine) && allWritten;
    done = true;
    reader.join();
    EXPECT_TRUE(allWritten);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "the first one read: " << firstTorn;
}

TEST(HandoffFilesWindowsTest, SecondClaimIsRefusedNamingTheHolder)
{
    TempFolder folder;
    FolderLock first(folder.Path());
    ASSERT_EQ(first.Take(), std::nullopt);
    FolderLock second(folder.Path());
    const std::optional<std::string> refusal = second.Take();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_THAT(*refusal, HasSubstr("(process " + std::to_string(::GetCurrentProcessId()) + ")"));
    first.Release();
    EXPECT_EQ(second.Take(), std::nullopt);
}

// The claim is on the folder, not on how its path is written.
TEST(HandoffFilesWindowsTest, ClaimHoldsForEverySpellingOfTheFolder)
{
    TempFolder folder;
    FolderLock first(folder.Path());
    ASSERT_EQ(first.Take(), std::nullopt);
    std::string other = folder.Path() + "\\.\\";
    for (char& c : other)
        c = c == '/' ? '\\' : c;
    FolderLock second(other);
    EXPECT_NE(second.Take(), std::nullopt);
}

TEST(HandoffFilesWindowsTest, ClaimFollowsTheFolderWhenRenamed)
{
    TempFolder folder;
    const std::string inner = folder.PathOf("maps");
    ASSERT_TRUE(::CreateDirectoryW(Wide(inner).c_str(), nullptr));
    FolderLock lock(inner);
    ASSERT_EQ(lock.Take(), std::nullopt);
    EXPECT_TRUE(lock.PathLeadsToClaim());
    ASSERT_TRUE(::MoveFileW(Wide(inner).c_str(), Wide(folder.PathOf("moved")).c_str()));
    EXPECT_FALSE(lock.PathLeadsToClaim());
}

TEST(HandoffFilesWindowsTest, RemoveAllTakesTheFilesInAnyCaseAndNothingElse)
{
    TempFolder folder;
    folder.Write("MMFILE.DAT", "old\r\n");
    folder.Write("MmFile.Flg", "x\r\n");
    folder.Write("mmfile.txt", "the user's\r\n");
    HandoffFiles files(folder.Path());
    EXPECT_EQ(files.RemoveAll(), HandoffFiles::Removal::Removed);
    EXPECT_THAT(folder.Names(), ::testing::ElementsAre("mmfile.txt"));
}

// A flag held open without delete sharing cannot go; it is emptied, so no
// map takes it for a new position.
TEST(HandoffFilesWindowsTest, FlagThatCannotBeDeletedIsEmptied)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write("$GPRMC,1"));
    {
        HeldFile reader(folder.PathOf("mmfile.flg"), kReadWriteSharing);
        ASSERT_TRUE(reader.Open());
        EXPECT_EQ(files.RemoveAll(), HandoffFiles::Removal::Emptied);
    }
    EXPECT_EQ(folder.Read("mmfile.flg"), "");
    EXPECT_FALSE(folder.Exists("mmfile.dat"));
}

} // namespace
