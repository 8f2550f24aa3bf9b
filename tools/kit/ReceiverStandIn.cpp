#include "tools/kit/ReceiverStandIn.h"

#include "tools/kit/TerminalSettings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr double kBitsPerCharacter = 10.0; // start bit, 8 data bits, stop bit
// How late the sending thread may fall before it skips ahead.
constexpr std::chrono::milliseconds kMaxLag {100};

UartLine::Receiver OwnSpeed(unsigned long baud)
{
    UartLine::Receiver receiver;
    receiver.baud = baud;
    return receiver;
}

bool SameSide(const UartLine::Receiver& a, const UartLine::Receiver& b)
{
    return a.baud == b.baud && a.checkInput == b.checkInput && a.ignoreErrors == b.ignoreErrors
        && a.markErrors == b.markErrors && a.ignoreBreak == b.ignoreBreak && a.breakInterrupts == b.breakInterrupts;
}

} // namespace

ReceiverStandIn::ReceiverStandIn(unsigned long baud)
    : baud_(baud)
    , line_(baud, OwnSpeed(baud))
{
    TerminalSettings::SetSpeed(terminal_.PortFd(), baud);
    readerSide_ = ReaderSide();
    RestartLine();
    openWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openWatch_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
    if (::inotify_add_watch(openWatch_, terminal_.Path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const int error = errno;
        ::close(openWatch_);
        throw std::system_error(error, std::generic_category(), "inotify_add_watch " + terminal_.Path());
    }
}

ReceiverStandIn::~ReceiverStandIn()
{
    Stop();
    ::close(openWatch_);
}

UartLine::Receiver ReceiverStandIn::ReaderSide() const
{
    // The writing side shares the port's settings too, once the pair's own hold is gone.
    const int fd = terminal_.PortFd() >= 0 ? terminal_.PortFd() : terminal_.WriterFd();
    return TerminalSettings::ReceiverOf(fd);
}

void ReceiverStandIn::Transmit(std::string_view bytes, Clock::time_point at)
{
    const Clock::time_point now = Clock::now();
    WatchReaders(now);
    const Clock::time_point start = std::max(at, lineFree_);
    const Clock::duration idle = start - lineFree_;
    lineFree_ = start + WireTime(bytes.size());
    if (!readerPresent_ || now < setUpBy_)
        return; // nobody receives: the bytes are lost
    FollowReaderSide();
    const double idleBits = std::chrono::duration<double>(idle).count() * static_cast<double>(baud_);
    line_.Idle(static_cast<std::uint64_t>(std::min(idleBits, 1e12)));
    line_.Send(bytes);
    terminal_.WriteSome(line_.Take());
}

void ReceiverStandIn::Settle()
{
    line_.Settle();
    const std::string received = line_.Take();
    if (readerPresent_)
        terminal_.WriteSome(received);
}

void ReceiverStandIn::StartSending(std::string bytes)
{
    Stop();
    stopping_ = false;
    sender_ = std::thread([this, all = std::move(bytes)] { SendLoop(all); });
}

void ReceiverStandIn::Stop()
{
    stopping_ = true;
    if (sender_.joinable())
        sender_.join();
}

// Counts the readers that have the port open, from the opens and closes
// inotify reports; the pair's own hold on the port was there before the watch.
void ReceiverStandIn::WatchReaders(Clock::time_point now)
{
    alignas(inotify_event) std::array<char, 4096> buffer {};
    for (;;) {
        const ssize_t length = ::read(openWatch_, buffer.data(), buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if (event->mask & IN_OPEN) {
                ++readers_;
                setUpBy_ = now + kSetupGrace;
                terminal_.DiscardUnreadData(); // a port just opened holds nothing yet
                RestartLine();
            } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                readers_ = std::max(0, readers_ - 1);
            } else if (event->mask & IN_Q_OVERFLOW) {
                readers_ = std::max(1, readers_); // lost count: better to send than to fall silent
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    readerPresent_ = readers_ > 0;
}

// A UART set to new settings starts afresh; what it got at the old ones is
// not what the reader asked for, so it goes.
void ReceiverStandIn::FollowReaderSide()
{
    const UartLine::Receiver now = ReaderSide();
    if (SameSide(now, readerSide_))
        return;
    readerSide_ = now;
    terminal_.DiscardUnreadData();
    RestartLine();
}

// A reader's speed of 0 hangs a modem up; on this line it means no setting: the receiver's own.
void ReceiverStandIn::RestartLine()
{
    line_ = UartLine(baud_, readerSide_.baud == 0 ? OwnSpeed(baud_) : readerSide_);
}

ReceiverStandIn::Clock::duration ReceiverStandIn::WireTime(std::size_t bytes) const
{
    const double seconds = static_cast<double>(bytes) * kBitsPerCharacter / static_cast<double>(baud_);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void ReceiverStandIn::SendLoop(std::string bytes)
{
    if (bytes.empty())
        return;
    const auto perChunk
        = std::max<std::size_t>(1,
                                static_cast<std::size_t>(static_cast<double>(baud_) / kBitsPerCharacter
                                                         * std::chrono::duration<double>(kChunkTime).count()));
    std::size_t next = 0;
    Clock::time_point due = Clock::now();
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        if (now < due) {
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kChunkTime));
            continue;
        }
        if (now - due > kMaxLag)
            due = now; // the line idled meanwhile
        const std::size_t length = std::min(perChunk, bytes.size() - next);
        Transmit(std::string_view(bytes).substr(next, length), due);
        due += WireTime(length);
        next += length;
        if (next == bytes.size()) {
            next = 0;
            ++rounds_;
        }
    }
}
