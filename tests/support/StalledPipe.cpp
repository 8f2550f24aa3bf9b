#include "tests/support/StalledPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// The filling: a byte the writers under test never write, left out of Text().
constexpr char kFill = '\0';

} // namespace

StalledPipe::StalledPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    ::fcntl(write_, F_SETPIPE_SZ, 4096); // the smaller, the quicker to fill
}

StalledPipe::~StalledPipe()
{
    ::close(read_);
    ::close(write_);
}

// Filled through a descriptor of its own: the writer's end must stay
// blocking, as a program's standard error is.
void StalledPipe::StopReading()
{
    reading_ = false;
    const int filler = ::open(("/proc/self/fd/" + std::to_string(write_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0)
        throw std::system_error(errno, std::generic_category(), "cannot fill the pipe");
    // Then byte by byte: a non-blocking write of a block fails whole when
    // less room than the block is left.
    const std::string block(4096, kFill);
    while (::write(filler, block.data(), block.size()) > 0) { }
    while (::write(filler, &kFill, 1) == 1) { }
    ::close(filler);
}

void StalledPipe::Drain()
{
    if (!reading_)
        return;
    char chunk[4096];
    for (ssize_t got; (got = ::read(read_, chunk, sizeof chunk)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != kFill)
                text_ += chunk[i];
        }
    }
}
