#include "comm/KeepAlive.h"

#include <winsock2.h>

#include <mstcpip.h>

// Windows takes the idle time and interval in one call; the number of probes
// is its own (ten).
void KeepAlive::Tune(qintptr descriptor)
{
    tcp_keepalive values {};
    values.onoff = 1;
    values.keepalivetime = kIdleSeconds * 1000;
    values.keepaliveinterval = kIntervalSeconds * 1000;
    DWORD returned = 0;
    ::WSAIoctl(static_cast<SOCKET>(descriptor), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr);
}
