#pragma once

#include "tests/reliability/support/FaultFolders.h"
#include "tests/reliability/support/SentLines.h"
#include "tests/support/FileState.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The rules a fault run holds the program to, all in one place. It is told
// what happens (a program started, stopped, continued; the source unplugged;
// the file system filled) and asked, after every step, whether the folders
// and the program's ends keep to the rules. Each check gives nothing when
// every rule holds, else what broke.
//
// A position that must go may stand a margin longer than the program's own
// time for it, and a stopped program gets that margin from when it
// continues: the margin allows for a loaded machine, never for a program
// that waits for something it should not.
class InvariantChecker {
public:
    using Clock = std::chrono::steady_clock;

    // How long a position that must go may still stand.
    static constexpr std::chrono::milliseconds kMargin {1500};
    // How long the program may take to end after SIGTERM, SIGINT or SIGHUP.
    static constexpr std::chrono::milliseconds kEndGuard {2000};

    // What the program was told.
    struct Rules {
        int staleSeconds = 10;
        bool reconnect = false;
    };

    // How a program ended.
    struct Ending {
        int signal = 0; // sent to end it; 0 when it ended by itself
        bool inTime = true; // within kEndGuard of the signal
        std::optional<int> exitCode; // nothing when a signal ended it
        std::string how; // as ChildProcess::Describe tells it
    };

    // What a second program on the same folder did.
    struct Second {
        bool ended = false;
        std::optional<int> exitCode;
        std::string log;
        mode_t mode = 0755; // the folder's mode then
        std::map<std::string, FileState> before; // the folder's files before it started
        std::map<std::string, FileState> after; // and once it ended
    };

    // Rules for runs that began at `start`, over what `sent` records and the
    // folders in `folders`.
    InvariantChecker(const Rules& rules, Clock::time_point start, SentLines& sent, const FaultFolders& folders);

    void ProgramStarted(Clock::time_point at);
    void ProgramStopped(Clock::time_point at);
    void ProgramContinued(Clock::time_point at);
    void SourceUnplugged(Clock::time_point at);
    void SpaceFilled(Clock::time_point at);
    void SpaceFreed() { fullSince_.reset(); }

    // Every folder now: the user's files untouched; mmfile.flg the flag;
    // mmfile.dat a whole line the source sent to this program, its checksum
    // absent or holding; and no position standing too long after the last
    // fresh one, after a loss, after a failed hand-off, or in a folder the
    // program left.
    std::optional<std::string> CheckFolders();

    // An end: in time, with the status the manual gives, and nothing of the
    // program's left in any folder (hand-off files only emptied, where the
    // folder refused to let them go).
    std::optional<std::string> CheckEnd(const Ending& ending) const;

    // Processor time over a stretch in which nothing came: a program that
    // waits uses next to none.
    std::optional<std::string> CheckIdle(double cpuSeconds, double seconds) const;

    // Resident memory: the peak may not grow far past what the program used once it ran.
    std::optional<std::string> CheckMemory(long baselineKiB, long peakKiB) const;

    // A second program on the folder: refused with 8041 and leaving every file as it was.
    std::optional<std::string> CheckSecond(const Second& second) const;

    // The files in the folder `name` of the base folder, by name, as they are now.
    std::map<std::string, FileState> FilesIn(const std::string& name) const;

    // `at` as seconds since the run began, for messages.
    std::string When(Clock::time_point at) const;

private:
    // Lines sent before `at` may not stand once the program had time to act on `why`.
    struct Cutoff {
        Clock::time_point at;
        std::string why;
    };

    void NoteFailedHandoffs();
    void NoteLeftFolders();
    Clock::time_point Deadline(Clock::time_point event) const;
    std::optional<std::string> CheckFolder(std::size_t index, Clock::time_point now);
    std::optional<std::string> CheckOwnFiles(const FaultFolders::Folder& folder) const;
    std::optional<std::string> CheckFlag(const FaultFolders::Folder& folder) const;
    std::optional<std::string> CheckData(const FaultFolders::Folder& folder, std::string& form) const;
    std::optional<std::string> CheckStanding(std::size_t index, const std::string& form, Clock::time_point now) const;
    std::optional<std::string> CheckLeftBehind(const FaultFolders::Folder& folder) const;
    bool IsSentLine(const std::string& content, std::string& form) const;

    Rules rules_;
    Clock::time_point start_;
    SentLines& sent_;
    const FaultFolders& folders_;
    Clock::time_point programStart_;
    bool stopped_ = false;
    Clock::time_point stoppedAt_;
    Clock::time_point lastContinue_;
    std::vector<Cutoff> cutoffs_;
    std::optional<Clock::time_point> fullSince_;
    bool failureNoted_ = false; // the hand-off that failed on the full file system is a cutoff already
    // For each folder left: when it was left and when the next hand-off after that went out.
    std::map<std::size_t, std::pair<Clock::time_point, std::optional<Clock::time_point>>> left_;
};
