#include "bench/driver/Contender.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/driver/Clock.h"

namespace fs = std::filesystem;

namespace {

std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

int RemoveHandoffFiles(const std::string& dir)
{
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().starts_with("mmfile.")) {
            fs::remove(entry.path(), ec);
            ++removed;
        }
    }
    return removed;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host learns of a hand-off when the flag file is closed after writing.
// Only the flag itself is watched, never the folder: a watch on the folder
// would wake the driver when the contender closes its temporary file and
// again at the rename, in the middle of the hand-off being timed, and take
// the CPU from it on a small machine. So the flag is made before the
// contender starts, and a contender that writes it in place (mmhook, the
// floor's O_TRUNC) keeps the one file. Should the flag go (deleted, or a
// new one renamed into place), the watch moves to the file now under the
// name, or to one made anew; a flag renamed into place counts as a hand-off.
class FlagWatch final : public HandoffWatch {
public:
    explicit FlagWatch(std::string dir)
        : dir_(std::move(dir))
        , flag_(dir_ + "/mmfile.flg")
        , fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0)
            throw BenchError(ErrnoText("inotify_init1"));
        Arm();
    }
    ~FlagWatch() override { close(fd_); }
    int Fd() const override { return fd_; }

    long Drain() override
    {
        long flags = 0;
        bool lost = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    throw BenchError("inotify queue overflowed, hand-off count lost; raise "
                                     "/proc/sys/fs/inotify/max_queued_events");
                flags += (event->mask & IN_CLOSE_WRITE) != 0;
                lost = lost || (event->mask & IN_IGNORED) != 0;
            }
        }
        if (lost)
            flags += Arm() ? 1 : 0;
        return flags;
    }

    std::string LastSentence() override
    {
        std::string dat = ReadWhole(dir_ + "/mmfile.dat");
        if (dat.ends_with("\r\n"))
            return dat.substr(0, dat.size() - 2);
        return dat + "<no CR LF>";
    }

    // In a flood the kernel merges a closing of the flag into the one before
    // it while that is still unread, and hand-offs would go uncounted;
    // watching the flag's opening too keeps each closing apart. Not while
    // single hand-offs are timed: waking at the opening would take the CPU
    // from the contender in the middle of its hand-off.
    void SetFlood(bool flood) override
    {
        flood_ = flood;
        Arm();
    }

private:
    // Watches the flag under its name, making an empty one if none is
    // there; true if one stood there already (renamed into place).
    bool Arm()
    {
        const std::uint32_t mask = IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | (flood_ ? IN_OPEN : 0);
        bool stood = true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (inotify_add_watch(fd_, flag_.c_str(), mask) >= 0)
                return stood;
            if (errno != ENOENT)
                throw BenchError(ErrnoText("inotify_add_watch " + flag_));
            stood = false;
            int made = open(flag_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (made >= 0)
                close(made);
        }
        throw BenchError("the flag " + flag_ + " could not be watched");
    }

    std::string dir_;
    std::string flag_;
    int fd_ = -1;
    bool flood_ = false;
};

class GpspipeWatch final : public HandoffWatch {
public:
    explicit GpspipeWatch(int fd)
        : fd_(fd)
    {
    }
    ~GpspipeWatch() override { close(fd_); }
    int Fd() const override { return fd_; }
    bool Watching() const { return watching_; }
    bool Ended() const { return ended_; }

    long Drain() override
    {
        char buf[64 * 1024];
        long rmc = 0;
        for (;;) {
            ssize_t r = read(fd_, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && errno == EAGAIN)
                return rmc;
            if (r < 0)
                throw BenchError(ErrnoText("read gpspipe output"));
            if (r == 0) {
                ended_ = true;
                return rmc;
            }
            partial_.append(buf, static_cast<std::size_t>(r));
            rmc += TakeLines();
        }
    }

    std::string LastSentence() override { return last_; }

private:
    long TakeLines()
    {
        long rmc = 0;
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(partial_.data() + start, nl - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (line.find("$GPRMC") != std::string_view::npos) {
                ++rmc;
                last_.assign(line);
            } else if (line.find("\"class\":\"WATCH\"") != std::string_view::npos) {
                watching_ = true;
            }
        }
        partial_.erase(0, start);
        return rmc;
    }

    int fd_;
    std::string partial_;
    std::string last_;
    bool watching_ = false;
    bool ended_ = false;
};

sockaddr_in Loopback(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A listening socket on 127.0.0.1 at a port the kernel picks; *port says which.
int ListenOnLoopback(int* port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0
        || getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw BenchError(ErrnoText("listening on 127.0.0.1"));
    *port = ntohs(a.sin_port);
    return s;
}

int FreeTcpPort()
{
    int port = 0;
    close(ListenOnLoopback(&port));
    return port;
}

bool PortAccepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    bool accepts = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return accepts;
}

// Bytes waiting in the receive queue of the local TCP socket at `localPort`
// connected to `remotePort`: what the peer has been sent and not yet read.
// /proc/net/tcp is the one place another process's queue is visible.
int TcpReceiveQueue(int localPort, int remotePort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local[8], remote[8];
    std::snprintf(local, sizeof local, ":%04X", localPort);
    std::snprintf(remote, sizeof remote, ":%04X", remotePort);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        if (localAddress.ends_with(local) && remoteAddress.ends_with(remote))
            return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    }
    return 0;
}

} // namespace

Contender::Contender(ContenderSetup setup, const Tools& tools)
    : setup_(std::move(setup))
    , tools_(tools)
{
}

Contender::~Contender()
{
    try {
        Stop(2.0);
    } catch (...) {
    }
    watch_.reset();
    // The pty's writing side belongs to pty_; a TCP connection is the driver's own.
    if (listener_ >= 0 && feed_ >= 0)
        close(feed_);
    if (listener_ >= 0)
        close(listener_);
    std::error_code ec;
    fs::remove_all(setup_.workdir, ec);
}

void Contender::Fail(std::string why)
{
    if (failure_.empty())
        failure_ = std::move(why);
}

void Contender::Start()
{
    std::error_code ec;
    fs::create_directories(setup_.workdir, ec);
    if (ec)
        throw BenchError("cannot create " + setup_.workdir + ": " + ec.message());
    RemoveHandoffFiles(setup_.workdir);
    switch (setup_.plan.kind) {
    case ContenderKind::Floor:
    case ContenderKind::Mmhook:
        OpenPty();
        StartFileWriter(pty_->Path());
        break;
    case ContenderKind::MmhookTcp:
        Listen();
        StartFileWriter("tcp://127.0.0.1:" + std::to_string(listenPort_));
        break;
    case ContenderKind::MmhookGpsd:
        OpenPty();
        StartGpsd();
        StartFileWriter("gpsd://127.0.0.1:" + std::to_string(gpsdPort_));
        break;
    case ContenderKind::Gpsd:
        OpenPty();
        StartGpsd();
        StartGpspipe();
        break;
    }
}

void Contender::OpenPty()
{
    pty_ = std::make_unique<PseudoTerminal>();
    feed_ = pty_->WriterFd();
}

void Contender::Listen()
{
    listener_ = ListenOnLoopback(&listenPort_);
}

void Contender::Launch(const std::string& name, const std::vector<std::string>& argv, int stdoutFd,
                       const std::vector<std::string>& asUser)
{
    Proc p;
    p.name = name;
    p.log = setup_.logdir + "/" + setup_.id + "." + name + ".log";
    p.asUser = asUser;
    ChildProcess::Request request;
    request.workingFolder = setup_.workdir;
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = p.log;
    request.stdoutFd = stdoutFd;
    request.argv = asUser;
    if (name == "mmhook")
        request.environment = {"QT_QPA_PLATFORM=offscreen"};
    if (setup_.callgrind) {
        // Created beforehand, writable by anyone, for a program that runs as another user.
        p.profile = setup_.logdir + "/callgrind." + setup_.id + "." + name + ".out";
        for (const auto& file : {p.profile, p.profile + ".1"}) {
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || fchmod(fd, 0666) != 0)
                throw BenchError(ErrnoText("create " + file));
            close(fd);
        }
        request.argv.insert(request.argv.end(),
                            {tools_.valgrind, "--tool=callgrind", "-q", "--callgrind-out-file=" + p.profile});
    }
    request.argv.insert(request.argv.end(), argv.begin(), argv.end());
    p.child = std::make_unique<ChildProcess>(request);
    p.running = true;
    procs_.push_back(std::move(p));
}

void Contender::StartFileWriter(const std::string& port)
{
    watch_ = std::make_unique<FlagWatch>(setup_.workdir);
    if (setup_.plan.kind == ContenderKind::Floor) {
        Launch("floor", {tools_.floor, "--port", port, "--baud", std::to_string(setup_.baud), "--dir", setup_.workdir});
    } else {
        Launch("mmhook",
               {setup_.plan.program, "--port", port, "--baud", std::to_string(setup_.baud), "--dir", setup_.workdir,
                "--go"});
    }
}

void Contender::StartGpsd()
{
    const double slow = setup_.callgrind ? 20.0 : 1.0;
    gpsdPort_ = FreeTcpPort();
    // gpsd started as root gives up its privileges, after which root's vgdb
    // (behind callgrind_control) may no longer trace it; under callgrind it
    // starts as its own user instead, with the pty and folder its own.
    std::vector<std::string> asUser;
    if (const passwd* user = setup_.callgrind && geteuid() == 0 ? getpwnam("gpsd") : nullptr) {
        if (chown(pty_->Path().c_str(), user->pw_uid, user->pw_gid) != 0
            || chown(setup_.workdir.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw BenchError(ErrnoText("handing the pty to the gpsd user"));
        asUser = {tools_.setpriv, "--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                  "--clear-groups"};
    }
    // Foreground, polling the device with no client, read-only, on a private
    // port and control socket; the device is the pseudo-terminal's slave.
    Launch("gpsd",
           {tools_.gpsd, "-N", "-n", "-b", "-S", std::to_string(gpsdPort_), "-F", setup_.workdir + "/gpsd.sock",
            pty_->Path()},
           -1, asUser);
    double deadline = Clock::Now() + 10.0 * slow;
    while (!PortAccepts(gpsdPort_)) {
        CheckAlive();
        if (Clock::Now() > deadline)
            throw BenchError(setup_.id + ": gpsd did not listen on its port");
        Clock::Sleep(0.05);
    }
}

void Contender::StartGpspipe()
{
    int fds[2];
    // Only the driver's end is non-blocking: gpspipe gives up on a full pipe.
    if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0)
        throw BenchError(ErrnoText("pipe2"));
    auto watch = std::make_unique<GpspipeWatch>(fds[0]);
    Launch("gpspipe", {tools_.gpspipe, "-r", "127.0.0.1:" + std::to_string(gpsdPort_)}, fds[1]);
    close(fds[1]);
    auto* gpspipe = watch.get();
    watch_ = std::move(watch);
    double deadline = Clock::Now() + (setup_.callgrind ? 200.0 : 10.0);
    while (!gpspipe->Watching()) {
        CheckAlive();
        if (gpspipe->Ended() || Clock::Now() > deadline)
            throw BenchError(setup_.id + ": gpspipe did not start watching gpsd");
        pollfd p {gpspipe->Fd(), POLLIN, 0};
        poll(&p, 1, 50);
        gpspipe->Drain();
    }
}

// Until the reader has the port: the pty open, or the TCP connection made.
void Contender::AwaitReader(double deadline)
{
    while (listener_ >= 0 && feed_ < 0) {
        sockaddr_in peer {};
        socklen_t len = sizeof peer;
        feed_ = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (feed_ >= 0) {
            peerPort_ = ntohs(peer.sin_port);
            break;
        }
        CheckAlive();
        if (Clock::Now() > deadline)
            throw BenchError(setup_.id + ": never connected to port " + std::to_string(listenPort_) + "\n" + LogTail());
        Clock::Sleep(0.02);
    }
    while (listener_ < 0 && !ProcessProbe::HasOpen(procs_.front().child->Pid(), pty_->Path())) {
        CheckAlive();
        if (Clock::Now() > deadline)
            throw BenchError(setup_.id + ": never opened " + pty_->Path() + "\n" + LogTail());
        Clock::Sleep(0.02);
    }
}

void Contender::AwaitReady(ReceiverTraffic& source, double timeoutSeconds)
{
    const bool slow = setup_.callgrind;
    double deadline = Clock::Now() + timeoutSeconds;
    AwaitReader(deadline);
    int sent = 0;
    for (;;) {
        Write(source.Other() + source.Rmc(), 5.0);
        ++sent;
        double waitUntil = std::min(deadline, Clock::Now() + (slow ? 15.0 : 1.0));
        if (WaitHandoffs(1, waitUntil - Clock::Now()) > 0)
            break;
        CheckAlive();
        if (Clock::Now() >= deadline)
            throw BenchError(setup_.id + ": no hand-off within " + std::to_string(timeoutSeconds)
                             + " s of the port opening\n" + LogTail());
    }
    Settle(slow ? 3.0 : 0.3, slow ? 120.0 : 10.0);
    if (sent > 1)
        AddNote("ready after " + std::to_string(sent) + " warm-up sentences");
}

bool Contender::HasReadEverything()
{
    if (pty_)
        return pty_->ReaderHasTakenEverything();
    // Not yet delivered from the driver's side, or delivered and not yet read.
    int waiting = 0;
    return ioctl(feed_, SIOCOUTQ, &waiting) == 0 && waiting == 0 && TcpReceiveQueue(peerPort_, listenPort_) == 0;
}

void Contender::Write(std::string_view data, double timeoutSeconds)
{
    double deadline = Clock::Now() + timeoutSeconds;
    while (!data.empty()) {
        ssize_t w = write(feed_, data.data(), data.size());
        if (w > 0) {
            data.remove_prefix(static_cast<std::size_t>(w));
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            throw BenchError(ErrnoText(setup_.id + ": write"));
        double left = deadline - Clock::Now();
        if (left <= 0)
            throw BenchError(setup_.id + ": input not read for " + std::to_string(timeoutSeconds) + " s");
        pollfd p {feed_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(std::min(left, 0.2) * 1000) + 1);
        CheckAlive();
    }
}

long Contender::WaitHandoffs(long count, double timeoutSeconds, double* when)
{
    double deadline = Clock::Now() + timeoutSeconds;
    long seen = 0;
    for (;;) {
        pollfd p {watch_->Fd(), POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::max(0.0, deadline - Clock::Now()) * 1000));
        double t = Clock::Now();
        long n = ready > 0 ? watch_->Drain() : 0;
        if (n > 0 && when)
            *when = t;
        seen += n;
        if (seen >= count || t >= deadline)
            return seen;
    }
}

long Contender::Settle(double quietSeconds, double maxSeconds)
{
    double deadline = Clock::Now() + maxSeconds;
    long n = 0;
    for (;;) {
        pollfd p {watch_->Fd(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(quietSeconds * 1000)) <= 0)
            return n;
        n += watch_->Drain();
        if (Clock::Now() > deadline)
            return n;
    }
}

void Contender::CallgrindControl(const Proc& p, const std::string& command)
{
    ChildProcess::Request request;
    // vgdb reaches the program by ptrace, which only its own user may use.
    request.argv = p.asUser;
    request.argv.insert(request.argv.end(), {tools_.callgrindControl, command, std::to_string(p.child->Pid())});
    ChildProcess control(request);
    ChildProcess::Ending ending = control.Finish(std::chrono::seconds(120));
    // callgrind_control says "OK." once the program has done the command.
    if (ending.output.find("OK.") == std::string::npos)
        throw BenchError(setup_.id + ": callgrind_control " + command + " failed for " + p.name + ":\n" + ending.output
                         + ending.errors);
}

void Contender::ZeroProfile()
{
    for (const auto& p : procs_)
        CallgrindControl(p, "--zero");
}

std::vector<std::string> Contender::DumpProfile()
{
    std::vector<std::string> files;
    for (const auto& p : procs_) {
        CallgrindControl(p, "--dump=stream");
        files.push_back(p.profile + ".1");
    }
    return files;
}

bool Contender::Alive()
{
    bool all = true;
    for (auto& p : procs_) {
        if (p.running && !p.child->Running()) {
            p.running = false;
            Fail(p.name + " ended unexpectedly (" + ChildProcess::Describe(p.child->Status()) + ")");
        }
        all = all && p.running;
    }
    return all;
}

void Contender::CheckAlive()
{
    if (!Alive())
        throw BenchError(setup_.id + ": " + failure_ + "\n" + LogTail());
}

std::string Contender::LogTail() const
{
    std::string out;
    for (const auto& p : procs_) {
        std::string tail = ReadWhole(p.log);
        if (tail.size() > 1500)
            tail = "..." + tail.substr(tail.size() - 1500);
        if (!tail.empty())
            out += "--- " + p.log + " ---\n" + tail + "\n";
    }
    return out;
}

ProcessProbe::Sample Contender::Sample() const
{
    ProcessProbe::Sample s;
    for (const auto& p : procs_)
        if (p.running)
            s += ProcessProbe::Of(p.child->Pid());
    return s;
}

std::vector<pid_t> Contender::Pids() const
{
    std::vector<pid_t> pids;
    for (const auto& p : procs_)
        if (p.running)
            pids.push_back(p.child->Pid());
    return pids;
}

void Contender::Stop(double graceSeconds)
{
    // The last started goes first: the reader of a relay ends before its
    // source, so that mmhook behind gpsd is not told its connection was lost.
    for (auto p = procs_.rbegin(); p != procs_.rend(); ++p) {
        if (!p->running)
            continue;
        bool killed = false;
        int status = p->child->Stop(std::chrono::milliseconds(static_cast<int>(graceSeconds * 1000)), &killed);
        p->running = false;
        if (killed)
            AddNote(p->name + " did not end within " + std::to_string(static_cast<int>(graceSeconds))
                    + " s of SIGTERM and was killed");
        else if (p->name == "mmhook" && !setup_.callgrind && status != 0)
            AddNote("mmhook ended with " + ChildProcess::Describe(status) + " on SIGTERM (expected exit 0)");
    }
    int left = RemoveHandoffFiles(setup_.workdir);
    if (left && !setup_.callgrind && setup_.plan.kind != ContenderKind::Floor && setup_.plan.WritesFiles())
        AddNote("mmhook left " + std::to_string(left) + " mmfile.* file(s) after SIGTERM");
}
