/*
 * Moves as many queued bytes as fit in the caller's buffer, removing them from the queue's front.
 */
#include "serial/SourceLink.h"

#include <algorithm>
#include <cstring>

std::size_t SourceLink::Drain(std::string& queue, char* into, std::size_t capacity)
{
    const std::size_t count = std::min(queue.size(), capacity);
    std::memcpy(into, queue.data(), count);
    queue.erase(0, count);
    return count;
}
