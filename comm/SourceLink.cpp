/*
 * Two helpers that move characters out to a link's caller, either from a queue the link keeps or
 * straight from a Qt device.
 */
#include "comm/SourceLink.h"

#include <algorithm>
#include <cstring>

std::size_t SourceLink::Drain(std::string& queue, char* into, std::size_t capacity)
{
    const std::size_t count = std::min(queue.size(), capacity);
    std::memcpy(into, queue.data(), count);
    queue.erase(0, count);
    return count;
}

std::size_t SourceLink::ReadDevice(QIODevice& device, char* into, std::size_t capacity)
{
    const qint64 count = device.read(into, static_cast<qint64>(capacity));
    // A read error returns -1, which becomes 0 here, so callers see it as nothing read.
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}
