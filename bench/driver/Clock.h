// The bench's one clock: monotonic seconds, as doubles.
#pragma once

class Clock {
public:
    // Seconds since an arbitrary start (CLOCK_MONOTONIC).
    static double Now();
    // Sleeps `seconds`, resuming after signals.
    static void Sleep(double seconds);
};
