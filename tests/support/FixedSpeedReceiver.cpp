#include "tests/support/FixedSpeedReceiver.h"

#include "pipeline/NmeaChecksum.h"
#include "tools/kit/NumberedSentences.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

FixedSpeedReceiver::FixedSpeedReceiver(PseudoTerminal& terminal, speed_t speed, std::chrono::milliseconds period)
    : terminal_(terminal)
    , speed_(speed)
    , period_(period)
    , settingsFd_(::open(terminal.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    if (settingsFd_ < 0)
        throw std::runtime_error("cannot open " + terminal.Path());
    thread_ = std::thread(&FixedSpeedReceiver::Run, this);
}

FixedSpeedReceiver::~FixedSpeedReceiver()
{
    Stop();
    ::close(settingsFd_);
}

void FixedSpeedReceiver::Stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

std::vector<std::string> FixedSpeedReceiver::Sent() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::string FixedSpeedReceiver::WrongSpeedLine(std::size_t n)
{
    std::string line = NmeaChecksum::Frame("GPRMC,WRONG,SPEED," + std::to_string(n));
    line.back() = line.back() == '0' ? '1' : '0';
    // Preceded by bytes a wrong speed makes of a start bit and the rest.
    return "\xf0\x80~\xfe\xe0\r\n" + line + "\r\n";
}

speed_t FixedSpeedReceiver::ReaderSpeed() const
{
    struct termios settings { };
    if (::tcgetattr(settingsFd_, &settings) != 0)
        return B0;
    return ::cfgetispeed(&settings);
}

// A sentence is written whole or, when the test stops meanwhile, not counted.
bool FixedSpeedReceiver::WriteWhole(const std::string& bytes)
{
    std::size_t written = 0;
    while (running_ && written < bytes.size())
        written += terminal_.TryWrite(std::string_view(bytes).substr(written));
    return written == bytes.size();
}

void FixedSpeedReceiver::Run()
{
    std::size_t number = 1;
    while (running_) {
        if (ReaderSpeed() == speed_) {
            const std::string sentence = NumberedSentences::Rmc(number++) + "\r\n";
            if (WriteWhole(sentence)) {
                const std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back(sentence);
            }
        } else {
            // Nobody may be reading yet: what does not fit is dropped, as a
            // line drops what no one listens to.
            static_cast<void>(terminal_.TryWrite(WrongSpeedLine(wrongSpeedLines_++)));
        }
        std::this_thread::sleep_for(period_);
    }
}
