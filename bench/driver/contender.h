// One program under test, fed through its own pseudo-terminal, with the
// hand-offs it completes observed from outside as a moving-map host would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "nmea.h"
#include "process.h"

namespace bench {

enum class Kind { Floor, Mmhook, Gpsd };
const char* kind_name(Kind kind);

struct Tools {
    std::string floor; // mmhook-floor
    std::string mmhook; // may be empty: not built yet
    std::string gpsd = "/usr/sbin/gpsd";
    std::string gpspipe = "/usr/bin/gpspipe";
    std::string valgrind = "/usr/bin/valgrind";
};

struct ContenderConfig {
    Kind kind = Kind::Floor;
    std::string id; // unique, used for folder and log names
    std::string workdir; // the hand-off folder (created, must be empty)
    std::string logdir;
    int baud = 4800;
    bool callgrind = false; // run under valgrind --tool=callgrind
};

// How completed hand-offs are seen: inotify on the working folder for the
// file writers, the RMC lines on gpspipe's output for gpsd.
class HandoffWatch {
public:
    virtual ~HandoffWatch() = default;
    virtual int fd() const = 0;
    // Reads whatever is pending; returns the number of completed hand-offs.
    virtual long drain() = 0;
    // The sentence of the latest hand-off, without CR LF, as the host gets it.
    virtual std::string last_sentence() = 0;
};

class Contender {
public:
    Contender(ContenderConfig config, const Tools& tools);
    ~Contender();
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    const ContenderConfig& config() const { return config_; }
    Kind kind() const { return config_.kind; }
    const std::string& id() const { return config_.id; }

    // Starts the processes; await_ready then feeds RMC sentences until the
    // first hand-off is seen, and leaves the contender quiet and drained.
    void start();
    void await_ready(NmeaSource& source, double timeout_s);
    // Ends the processes (SIGTERM, then SIGKILL after grace) and records
    // how they ended in notes().
    void stop(double grace_s);

    int master() const { return master_; }
    // Bytes written to the port that the contender has not read yet.
    int unread() const;
    // Writes all of data to the port, waiting for room as needed.
    void write_port(std::string_view data, double timeout_s);

    HandoffWatch& watch() { return *watch_; }
    // Waits until `count` hand-offs complete or timeout; returns the number
    // seen and, in *when, the time the last one was seen.
    long wait_handoffs(long count, double timeout_s, double* when = nullptr);
    // Drains and discards hand-offs for `quiet_s` of silence (at most max_s).
    long settle(double quiet_s, double max_s);

    bool alive();
    void check_alive(); // throws with the log's tail if a process ended
    ProcSample sample() const;
    std::vector<pid_t> pids() const;
    std::vector<std::string> callgrind_files() const { return callgrind_files_; }
    const std::vector<std::string>& notes() const { return notes_; }
    void add_note(std::string note) { notes_.push_back(std::move(note)); }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    void fail(std::string why)
    {
        if (failure_.empty())
            failure_ = std::move(why);
    }
    std::string log_tail() const;

private:
    struct Proc {
        std::string name;
        pid_t pid = -1;
        std::string log;
        bool running = false;
    };
    std::vector<std::string> wrap(const std::string& name, std::vector<std::string> argv);
    void start_gpsd();
    void start_file_writer();

    ContenderConfig config_;
    Tools tools_;
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::vector<Proc> procs_;
    std::unique_ptr<HandoffWatch> watch_;
    std::vector<std::string> notes_;
    std::vector<std::string> callgrind_files_;
    std::string failure_;
};

} // namespace bench
