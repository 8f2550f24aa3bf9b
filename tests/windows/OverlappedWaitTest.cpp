// The bounded wait for an overlapped call, on a real named pipe: a read that
// ends, one that is cancelled, and one that does not end, which is given up
// in time and whose memory the system may still write into afterwards.
#include "comm/windows/OverlappedWait.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr DWORD kLong = 10000; // more than any of these calls needs
constexpr DWORD kShort = 200;

// A pipe with a server end read with overlapped calls and a client end.
class Pipe {
public:
    Pipe()
    {
        const std::wstring name = L"\\\\.\\pipe\\mmhook-overlapped-" + std::to_wstring(::GetCurrentProcessId()) + L"-"
            + std::to_wstring(++count_);
        server_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 64,
                                     64, 0, nullptr);
        client_ = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        read_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Pipe()
    {
        ::CloseHandle(client_);
        ::CloseHandle(server_);
        ::CloseHandle(read_.hEvent);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] bool Ready() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }

    // Starts a read that waits for the client; true when it waits.
    bool StartRead()
    {
        return !::ReadFile(server_, buffer_, sizeof buffer_, nullptr, &read_) && ::GetLastError() == ERROR_IO_PENDING;
    }

    void Write(const std::string& text) const
    {
        DWORD written = 0;
        ::WriteFile(client_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }

    // What the read took, or the error it ended with.
    [[nodiscard]] std::string Result()
    {
        DWORD count = 0;
        if (!::GetOverlappedResult(server_, &read_, &count, FALSE))
            return "error " + std::to_string(::GetLastError());
        return std::string(buffer_, count);
    }

    HANDLE Server() const { return server_; }
    OVERLAPPED& Read() { return read_; }

private:
    static inline int count_ = 0;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
    OVERLAPPED read_ {};
    char buffer_[64] {};
};

TEST(OverlappedWaitTest, CallThatEndsIsSeenEnded)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.Ready());
    ASSERT_TRUE(pipe.StartRead());
    pipe.Write("$GPRMC");
    EXPECT_TRUE(OverlappedWait::Ends(pipe.Read(), kLong));
    EXPECT_EQ(pipe.Result(), "$GPRMC");
}

TEST(OverlappedWaitTest, CancelledCallIsSeenEnded)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.Ready());
    ASSERT_TRUE(pipe.StartRead());
    ASSERT_TRUE(::CancelIo(pipe.Server()));
    EXPECT_TRUE(OverlappedWait::Ends(pipe.Read(), kLong));
    EXPECT_EQ(pipe.Result(), "error " + std::to_string(ERROR_OPERATION_ABORTED));
}

// A call that goes on is given up when the patience is over; it still owns
// its memory, and ends into it later.
TEST(OverlappedWaitTest, CallThatGoesOnIsGivenUp)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.Ready());
    ASSERT_TRUE(pipe.StartRead());
    EXPECT_FALSE(OverlappedWait::Ends(pipe.Read(), kShort));
    pipe.Write("later");
    EXPECT_TRUE(OverlappedWait::Ends(pipe.Read(), kLong));
    EXPECT_EQ(pipe.Result(), "later");
}

// Wine sets a call's event now and then before the call is over.
TEST(OverlappedWaitTest, EarlyWakeIsWaitedThrough)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.Ready());
    ASSERT_TRUE(pipe.StartRead());
    ::SetEvent(pipe.Read().hEvent);
    EXPECT_FALSE(OverlappedWait::Ends(pipe.Read(), kShort));
    pipe.Write("x");
    EXPECT_TRUE(OverlappedWait::Ends(pipe.Read(), kLong));
    EXPECT_EQ(pipe.Result(), "x");
}

} // namespace
