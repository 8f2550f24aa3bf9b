/*
 * Cuts socket bytes into lines at each '\n' and holds an unfinished line in partial_ across Feed
 * calls. When a line ends, it goes to out only if it starts like NMEA and never grew past
 * kMaxLine.
 */
#include "comm/GpsdRelayFilter.h"

namespace {

bool IsNmea(std::string_view line)
{
    return !line.empty() && (line.front() == '$' || line.front() == '!');
}

} // namespace

void GpsdRelayFilter::Feed(std::string_view bytes, std::string& out)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        bytes.remove_prefix(piece.size());
        // Once a line passes kMaxLine, its remaining pieces are thrown away until its '\n'
        // arrives.
        if (overlong_ || partial_.size() + piece.size() > kMaxLine) {
            overlong_ = true;
            partial_.clear();
        } else {
            partial_.append(piece);
        }
        if (end != std::string_view::npos)
            EndLine(out);
    }
}

void GpsdRelayFilter::EndLine(std::string& out)
{
    if (!overlong_ && IsNmea(partial_))
        out.append(partial_);
    Reset();
}

void GpsdRelayFilter::Reset()
{
    partial_.clear();
    overlong_ = false;
}
