#include "tests/reliability/support/ErrorPipe.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

// What this process puts in the pipe to fill it: the program never writes
// it, so Text() can leave it out.
constexpr char kFiller = '\0';

} // namespace

ErrorPipe::ErrorPipe()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe for standard error");
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    // The smallest pipe fills with the fewest bytes; where the system keeps
    // its own size, filling takes a little longer.
    ::fcntl(write_, F_SETPIPE_SZ, 4096);
}

ErrorPipe::~ErrorPipe()
{
    ::close(read_);
    ::close(write_);
}

void ErrorPipe::Drain()
{
    if (!reading_)
        return;
    char chunk[4096];
    for (ssize_t got; (got = ::read(read_, chunk, sizeof chunk)) > 0;)
        std::copy_if(chunk, chunk + got, std::back_inserter(text_), [](char c) { return c != kFiller; });
}

void ErrorPipe::StopReading()
{
    reading_ = false;
    Fill();
}

// Fills through a descriptor of its own: making the shared end non-blocking
// would make the program's standard error non-blocking too.
void ErrorPipe::Fill()
{
    const std::string own = "/proc/self/fd/" + std::to_string(write_);
    const int filler = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (filler < 0)
        throw std::system_error(errno, std::generic_category(), "cannot fill the standard error pipe");
    const std::string block(4096, kFiller);
    while (::write(filler, block.data(), block.size()) > 0) { }
    while (::write(filler, &kFiller, 1) > 0) { }
    ::close(filler);
}
