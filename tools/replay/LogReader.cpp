/*
 * Loads a whole log file into memory through raw POSIX calls, then cuts it at CR, LF or CR LF and
 * keeps only the lines IsSent accepts. Every failure, including an empty result, surfaces as a
 * LogError whose message names the path.
 */
#include "tools/replay/LogReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string describeFailure(const std::string& path, int error)
{
    return "cannot read log '" + path + "': " + std::strerror(error);
}

// Closes a file descriptor when leaving scope.
struct FdCloser {
    int fd;
    // Runs on every way out of ReadAll, including each throw after open.
    ~FdCloser() { ::close(fd); }
};

} // namespace

std::vector<std::string> LogReader::ReadFile(const std::string& path)
{
    std::vector<std::string> lines = SplitLines(ReadAll(path));
    if (lines.empty())
        throw LogError("log '" + path + "' holds no lines to send");
    return lines;
}

std::vector<std::string> LogReader::SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Example: "a\r\n\r\nb\rc" yields "a", then an empty line (skipped), "b" at the lone CR,
        // and "c" at the end of the text.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (IsSent(line))
            lines.emplace_back(line);
        start = end;
        // At most one CR and then one LF are eaten, so CR LF is one line end, while LF CR is two,
        // with an empty line between.
        if (start < text.size() && text[start] == '\r')
            ++start;
        if (start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

std::string LogReader::ReadAll(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw LogError(describeFailure(path, errno));
    FdCloser closer {fd};
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        throw LogError(describeFailure(path, errno));
    if (S_ISDIR(info.st_mode))
        throw LogError(describeFailure(path, EISDIR));
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return content;
        // An interrupted read is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw LogError(describeFailure(path, errno));
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

bool LogReader::IsSent(std::string_view line)
{
    return !line.empty() && line.front() != '#';
}
