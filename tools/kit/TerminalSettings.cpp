#include "tools/kit/TerminalSettings.h"

// The kernel's own termios2, which carries the speeds as numbers. It cannot
// share a file with <termios.h>, whose struct termios differs.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>
#include <system_error>

namespace {

struct NamedSpeed {
    unsigned long baud;
    unsigned int code;
};

// The speeds with a name of their own, which every program can read back.
constexpr NamedSpeed kNamedSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

unsigned int CodeOf(unsigned long baud)
{
    for (const NamedSpeed& speed : kNamedSpeeds) {
        if (speed.baud == baud)
            return speed.code;
    }
    return BOTHER;
}

termios2 Read(int fd)
{
    termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0)
        throw std::system_error(errno, std::generic_category(), "ioctl TCGETS2");
    return settings;
}

} // namespace

UartLine::Receiver TerminalSettings::ReceiverOf(int fd)
{
    const termios2 settings = Read(fd);
    UartLine::Receiver receiver;
    // A serial driver runs its UART at the output speed both ways; programs
    // set only that one, through cfsetspeed() or cfsetospeed().
    receiver.baud = settings.c_ospeed;
    receiver.checkInput = (settings.c_iflag & INPCK) != 0;
    receiver.ignoreErrors = (settings.c_iflag & IGNPAR) != 0;
    receiver.markErrors = (settings.c_iflag & PARMRK) != 0;
    receiver.ignoreBreak = (settings.c_iflag & IGNBRK) != 0;
    receiver.breakInterrupts = (settings.c_iflag & BRKINT) != 0;
    return receiver;
}

void TerminalSettings::SetSpeed(int fd, unsigned long baud)
{
    termios2 settings = Read(fd);
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // No input speed of its own: it follows the output speed, as programs expect.
    settings.c_cflag |= CodeOf(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    if (::ioctl(fd, TCSETS2, &settings) != 0)
        throw std::system_error(errno, std::generic_category(), "ioctl TCSETS2");
}
