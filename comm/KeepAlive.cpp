/*
 * Sets the keep-alive timings with setsockopt at the TCP level; each result is ignored, so a
 * refused option keeps the system's value.
 */
#include "comm/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

void KeepAlive::Tune(qintptr descriptor)
{
    const auto set = [descriptor](int name, int value) {
        ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, name, &value, sizeof(value));
    };
    set(TCP_KEEPIDLE, kIdleSeconds);
    set(TCP_KEEPINTVL, kIntervalSeconds);
    set(TCP_KEEPCNT, kProbes);
}
