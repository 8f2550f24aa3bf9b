/*
 * Gives the Windows advice for the port argument, which names a COM port rather than a device
 * path.
 */
#include "pipeline/Remedy.h"

std::string Remedy::PortOnCommandLine()
{
    return "give the receiver's COM port, such as COM3";
}
