// One program under test, fed through its own pseudo-terminal or socket,
// with the hand-offs it completes observed from outside as a moving-map host
// would see them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "bench/driver/BenchError.h"
#include "tools/kit/ChildProcess.h"
#include "tools/kit/ProcessProbe.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/ReceiverTraffic.h"

// How a contender gets its NMEA text and what it runs.
enum class ContenderKind {
    Floor, // mmhook-floor on a pseudo-terminal
    Mmhook, // mmhook on a pseudo-terminal (the serial path)
    MmhookTcp, // mmhook --port tcp://, connected to the driver's own listening socket
    MmhookGpsd, // mmhook --port gpsd://, behind a gpsd reading a pseudo-terminal
    Gpsd, // gpsd on a pseudo-terminal, gpspipe -r relaying to the driver
};

struct ContenderPlan {
    ContenderKind kind = ContenderKind::Floor;
    std::string name; // floor, mmhook, mmhook-before, mmhook-tcp, mmhook-gpsd, gpsd
    std::string label; // its column in the table
    std::string program; // the mmhook binary, for the mmhook kinds
    bool WritesFiles() const { return kind != ContenderKind::Gpsd; }
    bool ReadsPty() const { return kind != ContenderKind::MmhookTcp; }
};

struct Tools {
    std::string floor;
    std::string gpsd = "/usr/sbin/gpsd";
    std::string gpspipe = "/usr/bin/gpspipe";
    std::string valgrind = "/usr/bin/valgrind";
    std::string callgrindControl = "/usr/bin/callgrind_control";
    std::string setpriv = "/usr/bin/setpriv";
    std::string strace = "/usr/bin/strace";
};

struct ContenderSetup {
    ContenderPlan plan;
    std::string id; // unique: names the folder and the logs
    std::string workdir; // the hand-off folder (created, emptied)
    std::string logdir;
    int baud = 4800;
    bool callgrind = false; // run every process under valgrind --tool=callgrind
};

// How completed hand-offs are seen: inotify on the working folder for the
// file writers, the RMC lines on gpspipe's output for gpsd.
class HandoffWatch {
public:
    virtual ~HandoffWatch() = default;
    // The descriptor to poll for news.
    virtual int Fd() const = 0;
    // Reads whatever is pending; returns the number of completed hand-offs.
    virtual long Drain() = 0;
    // The sentence of the latest hand-off, without CR LF, as the host gets it.
    virtual std::string LastSentence() = 0;
    // Whether hand-offs may follow each other faster than Drain is called
    // (a stream), rather than one at a time (latency samples).
    virtual void SetFlood(bool) { }
};

class Contender {
public:
    Contender(ContenderSetup setup, const Tools& tools);
    ~Contender();
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    const ContenderPlan& Plan() const { return setup_.plan; }
    const std::string& Id() const { return setup_.id; }

    // Starts the processes.
    void Start();
    // Feeds RMC sentences until the first hand-off is seen, then leaves the
    // contender quiet and drained.
    void AwaitReady(ReceiverTraffic& source, double timeoutSeconds);
    // SIGTERM, then SIGKILL after the grace; notes how the processes ended.
    void Stop(double graceSeconds);

    // Where the NMEA text is written: the pty's master or the TCP connection.
    int FeedFd() const { return feed_; }
    // Whether the contender has read every byte written so far; may say no
    // while a read is under way, so ask again a moment later.
    bool HasReadEverything();
    // Writes all of data, waiting for room as needed.
    void Write(std::string_view data, double timeoutSeconds);

    HandoffWatch& Watch() { return *watch_; }
    // Waits until `count` hand-offs complete or the time is up; returns the
    // number seen and, in *when, the time the last one was seen.
    long WaitHandoffs(long count, double timeoutSeconds, double* when = nullptr);
    // Drains hand-offs until `quietSeconds` pass without one (at most maxSeconds).
    long Settle(double quietSeconds, double maxSeconds);

    // Callgrind runs: count from now on, and write what was counted since.
    void ZeroProfile();
    std::vector<std::string> DumpProfile();

    bool Alive();
    void CheckAlive(); // throws with the logs' tails if a process ended
    ProcessProbe::Sample Sample() const;
    // The processes running now (gpsd and gpspipe, or the one program).
    std::vector<pid_t> Pids() const;
    // Where its logs go.
    const std::string& LogDir() const { return setup_.logdir; }
    // The hand-off folder.
    const std::string& WorkDir() const { return setup_.workdir; }
    const std::vector<std::string>& Notes() const { return notes_; }
    void AddNote(std::string note) { notes_.push_back(std::move(note)); }
    bool Failed() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }
    void Fail(std::string why);
    std::string LogTail() const;

private:
    struct Proc {
        std::string name;
        std::unique_ptr<ChildProcess> child;
        std::string log;
        std::string profile; // callgrind's output file, when profiled
        std::vector<std::string> asUser; // the setpriv prefix it runs under, if any
        bool running = false;
    };
    void OpenPty();
    void Listen();
    void Launch(const std::string& name, const std::vector<std::string>& argv, int stdoutFd = -1,
                const std::vector<std::string>& asUser = {});
    void StartGpsd();
    void StartGpspipe();
    void StartFileWriter(const std::string& port);
    void AwaitReader(double deadline);
    void CallgrindControl(const Proc& p, const std::string& command);

    ContenderSetup setup_;
    Tools tools_;
    std::unique_ptr<PseudoTerminal> pty_;
    int listener_ = -1;
    int feed_ = -1;
    int gpsdPort_ = 0;
    int listenPort_ = 0;
    int peerPort_ = 0;
    std::vector<Proc> procs_;
    std::unique_ptr<HandoffWatch> watch_;
    std::vector<std::string> notes_;
    std::string failure_;
};
