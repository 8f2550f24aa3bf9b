/*
 * The POSIX command-line wording for a serial port: a device path, with examples.
 */
#include "pipeline/Remedy.h"

std::string Remedy::PortOnCommandLine()
{
    return "give the receiver's device, such as /dev/ttyUSB0 or its link under /dev/serial/by-id/";
}
