#pragma once

#include "tools/kit/UartLine.h"

// The line settings of a terminal, read and set by number: any speed, not
// only the ones <termios.h> names. On a pseudo-terminal every descriptor
// shares one set of settings, so the side that writes sees what the reader
// set on the port.
class TerminalSettings {
public:
    // The speed of the terminal at `fd` (its output speed, at which a serial
    // driver runs its UART both ways), and what it does with
    // characters received in error; throws std::system_error.
    static UartLine::Receiver ReceiverOf(int fd);

    // Sets the speed of the terminal at `fd` to `baud`, leaving the rest; throws std::system_error.
    static void SetSpeed(int fd, unsigned long baud);
};
