/*
 * Gives monotonic time as double seconds, and a sleep that carries on after signals.
 */
#include "bench/driver/Clock.h"

#include <cerrno>
#include <ctime>

double Clock::Now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void Clock::Sleep(double seconds)
{
    if (seconds <= 0)
        return;
    timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // nanosleep writes the time still left back into ts, so a sleep cut short by a signal resumes
    // with only the rest; 1.5 s becomes tv_sec 1 and tv_nsec 500000000.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}
