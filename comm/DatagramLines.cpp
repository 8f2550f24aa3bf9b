#include "comm/DatagramLines.h"

#include <cctype>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool StartsSentence(std::string_view bytes)
{
    return !bytes.empty() && (bytes.front() == '$' || bytes.front() == '!');
}

bool EndsInChecksum(std::string_view line)
{
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const std::size_t n = line.size();
    return n >= 3 && line[n - 3] == '*' && hex(line[n - 2]) && hex(line[n - 1]);
}

} // namespace

void DatagramLines::Take(std::string_view sender, std::string_view bytes, std::string& out)
{
    if (bytes.empty())
        return;
    std::string held;
    if (const auto found = tails_.find(sender); found != tails_.end()) {
        if (!StartsSentence(bytes))
            held = std::move(found->second);
        tails_.erase(found);
    }
    // Everything up to the last line end is made of whole lines.
    std::size_t lastEnd = bytes.size();
    while (lastEnd > 0 && !IsLineEnd(bytes[lastEnd - 1]))
        --lastEnd;
    if (lastEnd > 0) {
        out += held;
        out.append(bytes.substr(0, lastEnd));
        held.clear();
    }
    held.append(bytes.substr(lastEnd));
    if (held.empty())
        return;
    if (EndsInChecksum(held)) {
        out += held;
        out += "\r\n";
        return;
    }
    Hold(sender, std::move(held));
}

void DatagramLines::Hold(std::string_view sender, std::string tail)
{
    if (tail.size() > kMaxTail)
        return;
    if (tails_.size() >= kMaxSenders)
        tails_.clear();
    tails_.emplace(std::string(sender), std::move(tail));
}
