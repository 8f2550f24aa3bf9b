/*
 * Runs one contender on a pseudo-terminal and counts its hand-offs: the driver writes NMEA into
 * the master end while the contender reads the slave path. start creates the work directory, the
 * pty and the processes, and sets watch_ either to an inotify watch on mmfile.flg or to a reader
 * of gpspipe's output. await_ready must run before any timing. After it, write_port, wait_handoffs
 * and settle drive the measurements, and stop ends the processes. procs_ holds every spawned
 * process in start order, and the destructor stops any still running and deletes the work
 * directory.
 */
#include "contender.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

// Any value outside the three kinds yields "?".
const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Floor:
        return "floor";
    case Kind::Mmhook:
        return "mmhook";
    case Kind::Gpsd:
        return "gpsd";
    }
    return "?";
}

namespace {

    std::string errno_text(const std::string& what)
    {
        return what + ": " + std::strerror(errno);
    }

    // Deletes every entry whose name begins with "mmfile.". Errors, including a missing directory,
    // are swallowed through ec. count receives the number of matching entries found, whether or
    // not each removal succeeded.
    void remove_handoff_files(const std::string& dir, int* count = nullptr)
    {
        std::error_code ec;
        int n = 0;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().filename().string().rfind("mmfile.", 0) == 0) {
                fs::remove(entry.path(), ec);
                ++n;
            }
        }
        if (count)
            *count = n;
    }

    // Counts hand-offs of a file-writing contender as close-after-write or rename-into events on
    // mmfile.flg in its directory.
    class InotifyWatch final : public HandoffWatch {
    public:
        explicit InotifyWatch(std::string dir)
            : dir_(std::move(dir))
        {
            // Non-blocking, so drain can read until the queue is empty without stalling.
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd_ < 0)
                throw BenchError(errno_text("inotify_init1"));
            // A host learns of a hand-off when the flag file is closed after
            // writing, or appears by rename; both are caught here.
            if (inotify_add_watch(fd_, dir_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
                throw BenchError(errno_text("inotify_add_watch " + dir_));
        }
        ~InotifyWatch() override { close(fd_); }
        int fd() const override { return fd_; }

        // Reads every queued event until EAGAIN and returns how many were named mmfile.flg; other
        // files in the directory are ignored. Each event is variable length, its header plus len
        // name bytes, which is how p steps to the next one.
        long drain() override
        {
            alignas(inotify_event) char buf[256 * 1024];
            long n = 0;
            for (;;) {
                ssize_t r = read(fd_, buf, sizeof buf);
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN)
                        break;
                    throw BenchError(errno_text("read inotify"));
                }
                for (char* p = buf; p < buf + r;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    // An overflowed queue has dropped events, so the count would be too low; the
                    // run fails instead of reporting it.
                    if (ev->mask & IN_Q_OVERFLOW)
                        throw BenchError("inotify queue overflowed, hand-off count lost; raise "
                                         "/proc/sys/fs/inotify/max_queued_events");
                    if (ev->len && std::strcmp(ev->name, "mmfile.flg") == 0)
                        ++n;
                    p += sizeof(inotify_event) + ev->len;
                }
            }
            return n;
        }

        // Returns mmfile.dat without its CR LF ending. If that ending is missing, a marker is
        // appended so the result can never equal a sent sentence.
        std::string last_sentence() override
        {
            std::string dat = read_file(dir_ + "/mmfile.dat");
            if (dat.size() >= 2 && dat.compare(dat.size() - 2, 2, "\r\n") == 0)
                return dat.substr(0, dat.size() - 2);
            return dat + "<no CR LF>";
        }

    private:
        std::string dir_;
        int fd_ = -1;
    };

    // Counts hand-offs of the gpsd contender as $GPRMC lines arriving on the read end of gpspipe's
    // stdout pipe. It also records when a WATCH reply shows gpspipe has subscribed.
    class GpspipeWatch final : public HandoffWatch {
    public:
        explicit GpspipeWatch(int fd)
            : fd_(fd)
        {
        }
        ~GpspipeWatch() override { close(fd_); }
        int fd() const override { return fd_; }
        bool watching() const { return watching_; }

        // Reads until EAGAIN or end of file. Bytes are appended to partial_ and only complete
        // lines are examined, so a line split across reads is counted once, when its newline
        // arrives.
        long drain() override
        {
            char buf[64 * 1024];
            long n = 0;
            for (;;) {
                ssize_t r = read(fd_, buf, sizeof buf);
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN)
                        break;
                    throw BenchError(errno_text("read gpspipe output"));
                }
                if (r == 0) {
                    eof_ = true;
                    break;
                }
                partial_.append(buf, static_cast<std::size_t>(r));
                std::size_t start = 0;
                for (;;) {
                    auto nl = partial_.find('\n', start);
                    if (nl == std::string::npos)
                        break;
                    std::string_view line(partial_.data() + start, nl - start);
                    // A trailing CR is dropped so last_ holds the sentence without its line
                    // ending.
                    if (!line.empty() && line.back() == '\r')
                        line.remove_suffix(1);
                    if (line.find("$GPRMC") != std::string_view::npos) {
                        ++n;
                        last_.assign(line);
                    } else if (line.find("\"class\":\"WATCH\"") != std::string_view::npos) {
                        watching_ = true;
                    }
                    start = nl + 1;
                }
                // Consumed lines are removed; an unfinished line stays for the next read.
                partial_.erase(0, start);
            }
            return n;
        }

        std::string last_sentence() override { return last_; }
        bool eof() const { return eof_; }

    private:
        int fd_;
        std::string partial_;
        std::string last_;
        bool watching_ = false;
        bool eof_ = false;
    };

    // Binding to port 0 lets the kernel choose an unused loopback port. The port is read back and
    // the socket closed so gpsd can bind it.
    int free_tcp_port()
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw BenchError(errno_text("finding a free port"));
        int port = ntohs(a.sin_port);
        close(s);
        return port;
    }

    // True once something is listening on the loopback port; used to poll for gpsd's startup.
    bool port_accepts(int port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

} // namespace

Contender::Contender(ContenderConfig config, const Tools& tools)
    : config_(std::move(config))
    , tools_(tools)
{
}

// Exceptions from stop are swallowed because a destructor must not throw. Processes are stopped
// before the watch and the pty ends are closed, and the work directory is removed last.
Contender::~Contender()
{
    try {
        bool running = false;
        for (auto& p : procs_)
            running = running || p.running;
        if (running)
            stop(2.0);
    } catch (...) {
    }
    watch_.reset();
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    std::error_code ec;
    if (!config_.workdir.empty())
        fs::remove_all(config_.workdir, ec);
}

// Without callgrind the command comes back unchanged. With it, the command runs under valgrind's
// callgrind tool, writes to logdir/callgrind.<id>.<name>.out, and the path is kept in
// callgrind_files_.
std::vector<std::string> Contender::wrap(const std::string& name, std::vector<std::string> argv)
{
    if (!config_.callgrind)
        return argv;
    std::string out = config_.logdir + "/callgrind." + config_.id + "." + name + ".out";
    // gpsd started as root gives up its privileges before valgrind writes
    // the profile, so the file must already exist and be writable by anyone.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // fchmod is needed because open's mode is reduced by the process umask.
    if (fd < 0 || fchmod(fd, 0666) != 0)
        throw BenchError(errno_text("create " + out));
    close(fd);
    callgrind_files_.push_back(out);
    std::vector<std::string> full
        = {tools_.valgrind, "--tool=callgrind", "-q", "--vgdb=no", "--callgrind-out-file=" + out};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

void Contender::start()
{
    std::error_code ec;
    fs::create_directories(config_.workdir, ec);
    if (ec)
        throw BenchError("cannot create " + config_.workdir + ": " + ec.message());
    // Clears mmfile.* files left from earlier runs, so they cannot be counted or read as this
    // run's.
    remove_handoff_files(config_.workdir);

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw BenchError(errno_text("posix_openpt"));
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        throw BenchError(errno_text("ptsname_r"));
    slave_path_ = name;
    // Holding the slave open keeps the line up between the contender's own
    // open and close, and lets the driver ask how much is still unread.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0)
        throw BenchError(errno_text("open " + slave_path_));
    // Raw mode on both ends stops the line discipline from echoing or translating CR and LF, so
    // bytes arrive exactly as written.
    for (int fd : {master_, slave_}) {
        termios t {};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    // A non-blocking master lets write_port poll against its own deadline instead of blocking when
    // the pty buffer is full.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    if (config_.kind == Kind::Gpsd)
        start_gpsd();
    else
        start_file_writer();
}

void Contender::start_file_writer()
{
    // The watch exists before the process is spawned, so no early hand-off is missed.
    watch_ = std::make_unique<InotifyWatch>(config_.workdir);
    Proc p;
    SpawnRequest req;
    req.cwd = config_.workdir;
    std::vector<std::string> argv;
    if (config_.kind == Kind::Floor) {
        p.name = "floor";
        argv = {tools_.floor, "--port", slave_path_, "--baud", std::to_string(config_.baud), "--dir", config_.workdir};
    } else {
        if (tools_.mmhook.empty())
            throw BenchError("mmhook binary not available");
        p.name = "mmhook";
        argv = {tools_.mmhook, "--port",        slave_path_, "--baud", std::to_string(config_.baud),
                "--dir",       config_.workdir, "--go"};
        // Qt's offscreen platform lets mmhook run without a display.
        req.env_add = {"QT_QPA_PLATFORM=offscreen"};
    }
    p.log = config_.logdir + "/" + config_.id + "." + p.name + ".log";
    req.argv = wrap(p.name, argv);
    req.log_path = p.log;
    p.pid = spawn(req);
    p.running = true;
    procs_.push_back(p);
}

void Contender::start_gpsd()
{
    // Startup timeouts are stretched twentyfold under callgrind.
    const double slow = config_.callgrind ? 20.0 : 1.0;
    int port = free_tcp_port();
    Proc d;
    d.name = "gpsd";
    d.log = config_.logdir + "/" + config_.id + ".gpsd.log";
    SpawnRequest req;
    req.cwd = config_.workdir;
    // Foreground, polling the device with no client, read-only, on a private
    // port and control socket; the device is the pseudo-terminal's slave.
    req.argv = wrap(
        "gpsd",
        {tools_.gpsd, "-N", "-n", "-b", "-S", std::to_string(port), "-F", config_.workdir + "/gpsd.sock", slave_path_});
    req.log_path = d.log;
    d.pid = spawn(req);
    d.running = true;
    procs_.push_back(d);

    // Allows up to 10 s (200 s under callgrind) for gpsd to accept connections, checking every 50
    // ms that it has not died.
    double deadline = now_s() + 10.0 * slow;
    while (!port_accepts(port)) {
        check_alive();
        if (now_s() > deadline)
            throw BenchError(config_.id + ": gpsd did not listen on its port");
        sleep_s(0.05);
    }

    // gpspipe's stdout goes into this pipe, and its read end is made non-blocking for drain.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw BenchError(errno_text("pipe2"));
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto watch = std::make_unique<GpspipeWatch>(fds[0]);
    Proc c;
    c.name = "gpspipe";
    c.log = config_.logdir + "/" + config_.id + ".gpspipe.log";
    SpawnRequest client_req;
    client_req.cwd = config_.workdir;
    client_req.argv = wrap("gpspipe", {tools_.gpspipe, "-r", "127.0.0.1:" + std::to_string(port)});
    client_req.stdout_fd = fds[1];
    client_req.log_path = c.log;
    c.pid = spawn(client_req);
    // The parent's copy of the write end is closed, so the pipe reports end of file once gpspipe
    // exits.
    close(fds[1]);
    c.running = true;
    procs_.push_back(c);

    // A raw pointer is kept so the loop can reach watching() and eof(), which HandoffWatch does
    // not declare.
    auto* w = watch.get();
    watch_ = std::move(watch);
    deadline = now_s() + 10.0 * slow;
    // Waits until gpspipe has echoed the WATCH reply, and fails if gpspipe's output ends or the
    // deadline passes. The RMC lines drained meanwhile are not counted.
    while (!w->watching()) {
        check_alive();
        if (w->eof() || now_s() > deadline)
            throw BenchError(config_.id + ": gpspipe did not start watching gpsd");
        pollfd p {w->fd(), POLLIN, 0};
        poll(&p, 1, 50);
        w->drain();
    }
}

// The first process, the file writer or gpsd, must open the slave path before anything is written.
// Then one non-RMC sentence plus one RMC is sent per try until a hand-off arrives. Each try waits
// 1 s (15 s under callgrind), never past the overall deadline.
void Contender::await_ready(NmeaSource& source, double timeout_s)
{
    const bool slow = config_.callgrind;
    double deadline = now_s() + timeout_s;
    pid_t reader = procs_.front().pid;
    while (!has_open(reader, slave_path_)) {
        check_alive();
        if (now_s() > deadline)
            throw BenchError(config_.id + ": never opened " + slave_path_ + "\n" + log_tail());
        sleep_s(0.02);
    }
    int sent = 0;
    for (;;) {
        write_port(source.other() + source.rmc(), 5.0);
        ++sent;
        double wait_until = std::min(deadline, now_s() + (slow ? 15.0 : 1.0));
        if (wait_handoffs(1, wait_until - now_s()) > 0)
            break;
        check_alive();
        if (now_s() >= deadline)
            throw BenchError(config_.id + ": no hand-off within " + std::to_string(timeout_s)
                             + " s of the port opening\n" + log_tail());
    }
    // Hand-offs from extra warm-up sentences may still be arriving. settle drains them until 0.3 s
    // pass quietly (3 s under callgrind), for at most 10 s (120 s), so none leaks into the first
    // measurement.
    settle(slow ? 3.0 : 0.3, slow ? 120.0 : 10.0);
    if (sent > 1)
        add_note("ready after " + std::to_string(sent) + " warm-up sentences");
}

// Gives the bytes written but not yet read by the contender, taken from the slave's input queue,
// or -1 if the ioctl fails.
int Contender::unread() const
{
    int n = 0;
    if (ioctl(slave_, TIOCINQ, &n) != 0)
        return -1;
    return n;
}

// Loops over partial writes. When the pty is full it polls for writability in slices of at most
// 200 ms, plus 1 ms so the timeout is never zero, and checks the processes each time. It throws if
// the contender leaves the port unread past timeout_s.
void Contender::write_port(std::string_view data, double timeout_s)
{
    double deadline = now_s() + timeout_s;
    while (!data.empty()) {
        ssize_t w = write(master_, data.data(), data.size());
        if (w > 0) {
            data.remove_prefix(static_cast<std::size_t>(w));
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            throw BenchError(errno_text("write pty"));
        double left = deadline - now_s();
        if (left <= 0)
            throw BenchError(config_.id + ": port not read for " + std::to_string(timeout_s) + " s");
        pollfd p {master_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min(left, 0.2) * 1000) + 1);
        check_alive();
    }
}

// Returns as soon as count hand-offs are seen or the deadline passes. seen may exceed count
// because drain takes every pending event. If when is given, it gets the time of the last wake-up
// that brought hand-offs. A timeout of 0 still does one non-blocking poll.
long Contender::wait_handoffs(long count, double timeout_s, double* when)
{
    double deadline = now_s() + timeout_s;
    long seen = 0;
    for (;;) {
        pollfd p {watch_->fd(), POLLIN, 0};
        double left = deadline - now_s();
        if (left < 0)
            left = 0;
        int r = poll(&p, 1, static_cast<int>(left * 1000));
        double t = now_s();
        if (r > 0) {
            long n = watch_->drain();
            if (n > 0) {
                seen += n;
                if (when)
                    *when = t;
            }
        }
        if (seen >= count || t >= deadline)
            return seen;
    }
}

// Drains until no event arrives for quiet_s or until max_s has passed, and returns the hand-offs
// drained.
long Contender::settle(double quiet_s, double max_s)
{
    double deadline = now_s() + max_s;
    long n = 0;
    for (;;) {
        pollfd p {watch_->fd(), POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(quiet_s * 1000));
        if (r <= 0)
            break;
        n += watch_->drain();
        if (now_s() > deadline)
            break;
    }
    return n;
}

// False when any process is not running, including ones stopped earlier. A process found to have
// just exited is marked, and its exit status is passed to fail.
bool Contender::alive()
{
    bool all = true;
    for (auto& p : procs_) {
        if (!p.running) {
            all = false;
            continue;
        }
        int status = 0;
        if (reap(p.pid, &status)) {
            p.running = false;
            all = false;
            fail(p.name + " ended unexpectedly (" + describe_status(status) + ")");
        }
    }
    return all;
}

void Contender::check_alive()
{
    if (!alive())
        throw BenchError(config_.id + ": " + failure_ + "\n" + log_tail());
}

// Gathers the tail of each process's log, labelled by its path, for error messages.
std::string Contender::log_tail() const
{
    std::string out;
    for (const auto& p : procs_) {
        std::string t = tail_of_file(p.log, 1500);
        if (!t.empty())
            out += "--- " + p.log + " ---\n" + t + "\n";
    }
    return out;
}

// Sums the samples of all running processes, so a gpsd contender is measured as gpsd and gpspipe
// together.
ProcSample Contender::sample() const
{
    ProcSample s;
    for (const auto& p : procs_)
        if (p.running)
            s += sample_process(p.pid);
    return s;
}

std::vector<pid_t> Contender::pids() const
{
    std::vector<pid_t> v;
    for (const auto& p : procs_)
        if (p.running)
            v.push_back(p.pid);
    return v;
}

void Contender::stop(double grace_s)
{
    // gpsd goes first; its client then sees the end of the stream and exits
    // by itself, which also lets valgrind write its profile.
    for (auto& p : procs_) {
        if (!p.running)
            continue;
        bool killed = false;
        int status = 0;
        // Only gpspipe gets a plain wait first; stop_process runs only if it has not exited within
        // grace_s.
        if (p.name == "gpspipe") {
            if (!wait_exit(p.pid, grace_s, &status))
                status = stop_process(p.pid, grace_s, &killed);
        } else {
            status = stop_process(p.pid, grace_s, &killed);
        }
        p.running = false;
        if (killed)
            add_note(p.name + " did not end within " + std::to_string(static_cast<int>(grace_s))
                     + " s of SIGTERM and was killed");
        else if (p.name == "mmhook" && status != 0)
            add_note("mmhook ended with " + describe_status(status) + " on SIGTERM (expected exit 0)");
    }
    // Without callgrind, the mmhook files left after SIGTERM are counted and noted. In every case
    // the mmfile.* files are removed.
    if (config_.kind == Kind::Mmhook && !config_.callgrind) {
        int left = 0;
        remove_handoff_files(config_.workdir, &left);
        if (left)
            add_note("mmhook left " + std::to_string(left) + " mmfile.* file(s) after SIGTERM");
    } else {
        remove_handoff_files(config_.workdir);
    }
}

} // namespace bench
