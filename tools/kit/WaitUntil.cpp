/*
 * Polls a condition every 2 ms against a steady-clock deadline; the condition is tested before the
 * clock, so one that already holds succeeds even with a zero guard.
 */
#include "tools/kit/WaitUntil.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
