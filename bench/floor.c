/*
 * mmhook-floor: the least work the hand-off job needs, as a yardstick.
 *
 * It does what mmhook does with a received stream and nothing more: one
 * blocking read loop, lines split on CR or LF, and for each line holding
 * "$GPRMC" the same atomic replacement of mmfile.dat followed by a rewrite
 * of mmfile.flg.  No window, no event loop, no allocation per line.
 *
 * Usage: mmhook-floor --port PATH [--baud N] --dir DIR
 * SIGTERM or SIGINT ends it with status 0; the hand-off files are left for
 * the caller to remove, as clean-up is not part of the work being measured.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop_requested;

static void on_stop(int sig)
{
    (void)sig;
    stop_requested = 1;
}

static void die(const char* what)
{
    fprintf(stderr, "mmhook-floor: %s: %s\n", what, strerror(errno));
    exit(1);
}

static speed_t baud_constant(long baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B4800;
    }
}

static int dir_fd;
static pid_t self_pid;
static unsigned long temp_serial;

static void write_all(int fd, const struct iovec* iov, int count)
{
    /* Regular-file writes of this size complete in one call; a short one
     * would mean a full disk, and then the hand-off is lost either way. */
    if (writev(fd, iov, count) < 0)
        perror("mmhook-floor: write");
}

/* Writes the decimal digits of v ending just before end; returns the start. */
static char* decimal_before(char* end, unsigned long v)
{
    do {
        *--end = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    return end;
}

/* "mmfile.<pid>.<n>.tmp", built by hand: printf would cost more than the
 * rest of the hand-off's user-space work together. */
static const char* temp_name(char* buf, size_t size)
{
    char* p = buf + size;
    *--p = '\0';
    p -= 4;
    memcpy(p, ".tmp", 4);
    p = decimal_before(p, temp_serial++);
    *--p = '.';
    p = decimal_before(p, (unsigned long)self_pid);
    p -= 7;
    memcpy(p, "mmfile.", 7);
    return p;
}

static int has_rmc(const char* line, size_t len)
{
    const char *p = line, *end = line + len;
    while (end - p >= 6 && (p = memchr(p, '$', (size_t)(end - p - 5))) != NULL) {
        if (memcmp(p + 1, "GPRMC", 5) == 0)
            return 1;
        ++p;
    }
    return 0;
}

static void hand_off(const char* line, size_t len)
{
    static const char crlf[2] = {'\r', '\n'};
    static const char flag[3] = {'x', '\r', '\n'};
    char buf[64];
    const char* temp = temp_name(buf, sizeof buf);

    int fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("mmhook-floor: create temp");
        return;
    }
    struct iovec dat[2] = {{(void*)line, len}, {(void*)crlf, sizeof crlf}};
    write_all(fd, dat, 2);
    close(fd);
    if (renameat(dir_fd, temp, dir_fd, "mmfile.dat") != 0) {
        perror("mmhook-floor: rename");
        unlinkat(dir_fd, temp, 0);
        return;
    }

    fd = openat(dir_fd, "mmfile.flg", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("mmhook-floor: open flag");
        return;
    }
    struct iovec flg[1] = {{(void*)flag, sizeof flag}};
    write_all(fd, flg, 1);
    close(fd);
}

static int is_terminator(char c)
{
    return c == '\r' || c == '\n';
}

int main(int argc, char** argv)
{
    const char *port = NULL, *dir = NULL;
    long baud = 4800;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0)
            port = argv[i + 1];
        else if (strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (strcmp(argv[i], "--baud") == 0)
            baud = strtol(argv[i + 1], NULL, 10);
    }
    if (!port || !dir) {
        fprintf(stderr, "usage: mmhook-floor --port PATH [--baud N] --dir DIR\n");
        return 2;
    }

    /* No SA_RESTART: the blocking read must return so the loop can end. */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    self_pid = getpid();
    dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        die(dir);

    int port_fd = open(port, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port_fd < 0)
        die(port);
    struct termios tio;
    if (tcgetattr(port_fd, &tio) != 0)
        die("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetspeed(&tio, baud_constant(baud));
    if (tcsetattr(port_fd, TCSANOW, &tio) != 0)
        die("tcsetattr");

    /* A line that straddles two reads is carried over here; lines that fit
     * in one read are handed off straight from the read buffer. */
    size_t carry_cap = 4096, carry_len = 0;
    char* carry = malloc(carry_cap);
    if (!carry)
        die("malloc");
    static char buf[65536];

    while (!stop_requested) {
        ssize_t n = read(port_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die("read");
        }
        if (n == 0)
            break; /* hang-up */
        const char *p = buf, *end = buf + n;
        while (p < end) {
            const char* t = p;
            while (t < end && !is_terminator(*t))
                ++t;
            if (t == end) {
                size_t add = (size_t)(end - p);
                if (carry_len + add > carry_cap) {
                    while (carry_len + add > carry_cap)
                        carry_cap *= 2;
                    carry = realloc(carry, carry_cap);
                    if (!carry)
                        die("realloc");
                }
                memcpy(carry + carry_len, p, add);
                carry_len += add;
                break;
            }
            const char* line = p;
            size_t len = (size_t)(t - p);
            if (carry_len) {
                if (carry_len + len > carry_cap) {
                    while (carry_len + len > carry_cap)
                        carry_cap *= 2;
                    carry = realloc(carry, carry_cap);
                    if (!carry)
                        die("realloc");
                }
                memcpy(carry + carry_len, p, len);
                line = carry;
                len += carry_len;
                carry_len = 0;
            }
            if (has_rmc(line, len))
                hand_off(line, len);
            p = t + 1;
        }
    }
    return 0;
}
