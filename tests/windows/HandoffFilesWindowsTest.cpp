#include "pipeline/FolderLock.h"
#include "pipeline/HandoffFiles.h"
#include "tools/kit/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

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

    // The whole file, read again from its start; nothing where the read is refused.
    std::optional<std::string> ReadAgain() const
    {
        std::string content(4096, '\0');
        DWORD got = 0;
        if (::SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
            || !::ReadFile(handle_, content.data(), static_cast<DWORD>(content.size()), &got, nullptr))
            return std::nullopt;
        content.resize(got);
        return content;
    }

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

const std::string kShortLine = "$GPRMC,1";
const std::string kLongLine = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

bool IsWholeLine(const std::string& content)
{
    return content == kShortLine + "\r\n" || content == kLongLine + "\r\n";
}

// A moving map of the files' era, beside the hand-offs: it looks for
// mmfile.flg every millisecond; when it finds one it reads it and mmfile.dat
// the way the C library opens a file (sharing reading and writing, not
// deletion), deletes the flag, and draws the position for a few milliseconds
// before it looks again. Such a map stops when a delete is refused.
class MapStandIn {
public:
    explicit MapStandIn(const TempFolder& folder)
        : flag_(folder.PathOf("mmfile.flg"))
        , data_(folder.PathOf("mmfile.dat"))
        , thread_([this] { Run(); })
    {
    }
    ~MapStandIn() { Stop(); }
    MapStandIn(const MapStandIn&) = delete;
    MapStandIn& operator=(const MapStandIn&) = delete;

    void Stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Taken() const { return taken_; }
    int Refused() const { return refused_; }
    DWORD FirstRefusal() const { return firstRefusal_; }
    int Torn() const { return torn_; }
    const std::string& FirstTorn() const { return firstTorn_; }

private:
    void Run()
    {
        const std::wstring flag = Wide(flag_);
        while (!done_) {
            if (::GetFileAttributesW(flag.c_str()) == INVALID_FILE_ATTRIBUTES) {
                ::Sleep(1);
                continue;
            }
            Read(flag_, "x\r\n");
            Read(data_, std::nullopt);
            Delete(flag);
            ::Sleep(3);
        }
    }

    // Reads `path`, which must hold `expected`, or else a whole line.
    void Read(const std::string& path, const std::optional<std::string>& expected)
    {
        HeldFile file(path, kReadWriteSharing);
        if (!file.Open())
            return;
        const std::optional<std::string> content = file.ReadAgain();
        if (content && (expected ? *content == *expected : IsWholeLine(*content)))
            return;
        if (torn_++ == 0)
            firstTorn_ = path + ": " + (content ? "'" + *content + "'" : "(the read was refused)");
    }

    void Delete(const std::wstring& flag)
    {
        if (::DeleteFileW(flag.c_str())) {
            ++taken_;
            return;
        }
        if (refused_++ == 0)
            firstRefusal_ = ::GetLastError();
    }

    const std::string flag_;
    const std::string data_;
    std::atomic<bool> done_ {false};
    std::atomic<int> taken_ {0};
    std::atomic<int> refused_ {0};
    std::atomic<DWORD> firstRefusal_ {0};
    std::atomic<int> torn_ {0};
    std::string firstTorn_;
    std::thread thread_;
};

// How long a hand-off may hold up its caller while a map holds mmfile.dat,
// with room for a slow machine: the program waits a few tens of milliseconds.
constexpr auto kStallBound = std::chrono::seconds(1);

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

// The map deletes each flag once it has read the line. The flag is never
// written where the map finds it, so the map only ever finds it whole, and
// this program does not hold it open while the map deletes it (a deleted file
// that is still open somewhere stays under its name until it is closed, and
// deleting it again is refused); each line the map reads is whole.
TEST(HandoffFilesWindowsTest, MapDeletesEveryFlagAtTheFirstTryAndReadsWholeLines)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    MapStandIn map(folder);
    int written = 0;
    for (int i = 0; i < 1500; ++i)
        written += files.Write(i % 2 ? kShortLine : kLongLine) ? 1 : 0;
    map.Stop();
    EXPECT_GT(written, 0);
    EXPECT_GT(map.Taken(), 0);
    EXPECT_EQ(map.Refused(), 0) << "of " << map.Refused() + map.Taken() << " deletes, the first with error "
                                << map.FirstRefusal();
    EXPECT_EQ(map.Torn(), 0) << "the first one read: " << map.FirstTorn();
}

// A map that holds mmfile.dat open without delete sharing, as the C library
// opens it, keeps it from being replaced. It reads on meanwhile without a
// refusal, always the whole line it opened; the hand-off waits a moment for
// it, then fails instead of writing into the file under the reader.
TEST(HandoffFilesWindowsTest, ReaderHoldingTheLineReadsItWholeWhileTheHandoffFailsSoon)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write(kLongLine));
    HeldFile held(folder.PathOf("mmfile.dat"), kReadWriteSharing);
    ASSERT_TRUE(held.Open());
    std::atomic<bool> done {false};
    std::atomic<int> refused {0};
    std::atomic<int> changed {0};
    std::thread reader([&] {
        while (!done) {
            const std::optional<std::string> content = held.ReadAgain();
            refused += content ? 0 : 1;
            changed += content && *content != kLongLine + "\r\n" ? 1 : 0;
        }
    });
    int written = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        written += files.Write(kShortLine) ? 1 : 0;
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    done = true;
    reader.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(changed.load(), 0);
    EXPECT_EQ(written, 0);
    EXPECT_THAT(files.FailureReason(), HasSubstr("mmfile.dat"));
    EXPECT_LT(longest, kStallBound);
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
// finds a whole line, and every hand-off goes through: the file is replaced
// under the reader, who keeps the old one (Windows 10 and later).
TEST(HandoffFilesWindowsTest, RacingReaderOnlySeesWholeLines)
{
    TempFolder folder;
    HandoffFiles files(folder.Path());
    ASSERT_EQ(files.Claim(), std::nullopt);
    ASSERT_TRUE(files.Write(kLongLine));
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
            if (!IsWholeLine(*content)) {
                if (torn++ == 0)
                    firstTorn = *content;
            }
        }
    });
    bool allWritten = true;
    for (int i = 0; i < 500; ++i)
        allWritten = files.Write(i % 2 ? kShortLine : kLongLine) && allWritten;
    done = true;
    reader.join();
    EXPECT_TRUE(allWritten);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "the first one read: " << firstTorn;
}

// Files are opened through the claimed folder's handle, never by a path
// found from it: while the claimed folder and another swap places under its
// path, every file lands in the claimed one.
TEST(HandoffFilesWindowsTest, FilesAreCreatedInTheClaimedFolderWhileItsPathChangesHands)
{
    TempFolder folder;
    const std::wstring claimedPath = Wide(folder.PathOf("maps"));
    const std::wstring asidePath = Wide(folder.PathOf("aside"));
    const std::wstring decoyPath = Wide(folder.PathOf("decoy"));
    ASSERT_TRUE(::CreateDirectoryW(claimedPath.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(decoyPath.c_str(), nullptr));
    FolderLock lock(folder.PathOf("maps"));
    ASSERT_EQ(lock.Take(), std::nullopt);
    std::atomic<bool> done {false};
    std::thread swapper([&] {
        // A folder is not moved while a file in it is open; that passes.
        const auto move = [](const std::wstring& from, const std::wstring& to) {
            while (!::MoveFileW(from.c_str(), to.c_str()))
                std::this_thread::yield();
        };
        while (!done) {
            move(claimedPath, asidePath);
            move(decoyPath, claimedPath);
            move(claimedPath, decoyPath);
            move(asidePath, claimedPath);
        }
    });
    int created = 0;
    for (int i = 0; i < 2000; ++i) {
        const int fd = ::openat(lock.Handle(), ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ++created;
            ::close(fd);
        }
    }
    done = true;
    swapper.join();
    EXPECT_GT(created, 0);
    WIN32_FIND_DATAW found {};
    const HANDLE search = ::FindFirstFileW((decoyPath + L"\\f*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file was created in the other folder";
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

// The name every mmhook on the machine gives the claim on `folder`, in
// whichever session it runs: the folder by volume and file index.
std::wstring GlobalClaimName(const std::string& folder)
{
    const HANDLE handle = ::CreateFileW(Wide(folder).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info {};
    ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    wchar_t name[96];
    ::swprintf(name, sizeof name / sizeof name[0], L"Global\\mmhook-folder-%08llx-%016llx",
               static_cast<unsigned long long>(info.dwVolumeSerialNumber),
               (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return name;
}

// An mmhook in another session (a service, another user logged on) claims
// the folder in the namespace every session shares, which a normal user may
// create in; this one is refused, never claims it beside it.
TEST(HandoffFilesWindowsTest, ClaimMadeInAnotherSessionIsRefused)
{
    TempFolder folder;
    const HANDLE other = ::CreateMutexW(nullptr, FALSE, GlobalClaimName(folder.Path()).c_str());
    ASSERT_NE(other, nullptr);
    FolderLock lock(folder.Path());
    EXPECT_NE(lock.Take(), std::nullopt);
    EXPECT_TRUE(lock.HeldByAnother());
    EXPECT_FALSE(lock.Held());
    ::CloseHandle(other);
    EXPECT_EQ(lock.Take(), std::nullopt);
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
