#pragma once

// How fast nmea-replay hands the log to the port.
struct Pacing {
    enum class Mode {
        WireSpeed, // as a serial line of `baud` bits a second carries it, 10 bits a character
        LineRate, // `linesPerSecond` whole lines a second
        Fast, // as fast as the reader takes it
    };

    Mode mode = Mode::WireSpeed;
    unsigned long baud = 4800;
    double linesPerSecond = 0.0;
};
