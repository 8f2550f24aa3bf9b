#pragma once

#include "tests/reliability/support/FaultFolders.h"
#include "tests/reliability/support/FaultSource.h"
#include "tests/reliability/support/InvariantChecker.h"
#include "tests/reliability/support/ProgramProcess.h"
#include "tests/reliability/support/ResidentSampler.h"
#include "tests/reliability/support/SentLines.h"
#include "tests/reliability/support/SilentNameServer.h"
#include "tests/reliability/support/SmallFileSystem.h"
#include "tests/support/StalledPipe.h"
#include "tools/kit/PseudoTerminal.h"
#include "tools/kit/TempFolder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// One seeded run of the fault driver: the real program, without a window,
// reading a source the run controls and handing off into a real folder,
// while the run does random things to all three with random short pauses:
// fresh, repeated, damaged, split, unchecked and other talkers' sentences,
// noise and very long lines; a frozen receiver; unplugging and plugging the source back in;
// silence; stopping and continuing the program; renaming, replacing and
// locking the folder; filling the file system (as root); a second program
// on the same folder; standard error nobody reads; ends by signal and by
// SIGKILL, and a new program after each; a program whose source's name
// lookup hangs, ended meanwhile (as root). After every step, and every few
// milliseconds while it pauses, the InvariantChecker judges what it sees.
//
// The seed decides the source, the options and every action, so a seed run
// again does the same things in the same order; only the machine's timing
// differs.
class FaultRun {
public:
    using Clock = std::chrono::steady_clock;

    // The seed's choice of source and options.
    struct Variant {
        FaultSource::Kind kind = FaultSource::Kind::kTerminal;
        bool reconnect = true;
        bool anyTalker = false;
        int staleSeconds = 2;
    };

    // A run of `actions` actions chosen by `seed`.
    FaultRun(std::uint64_t seed, int actions);
    ~FaultRun();
    FaultRun(const FaultRun&) = delete;
    FaultRun& operator=(const FaultRun&) = delete;

    // Does every action, stopping at the first broken rule; true if none broke.
    bool Run();

    // The seed, its variant and the outcome; after a failure also what broke,
    // every action with its time, and what the programs wrote.
    std::string Report() const;

private:
    struct Choice {
        int weight;
        void (FaultRun::*act)();
    };

    static Variant Choose(std::mt19937_64& random);
    static std::optional<uid_t> ProgramUser();
    std::vector<Choice> Choices() const;
    void Act();
    void AfterStep();
    std::vector<std::string> Options(const std::string& folder) const;
    ProgramProcess::Launch Launch(int errorFd, bool silentNames) const;
    void StartProgram() { StartProgramOn(source_.Port(), false); }
    void StartProgramOn(const std::string& port, bool silentNames);
    void AwaitFirstLine();
    void EndProgram(int signalNumber);
    void Retire(const std::string& how);
    void HandleOwnEnd();
    void Check();
    void Pause(std::chrono::milliseconds span);
    void Serve(int waitMs);
    void NoteStream();
    void Send(std::string_view bytes);
    bool Listening() const;
    void Note(const std::string& what);
    void Fail(const std::string& what);
    int Between(int low, int high);
    std::string Noise(std::size_t length);
    std::uint64_t NextNumber() { return ++number_; }
    void WatchClaim();
    void FolderChanged();

    // The actions.
    void SendFresh();
    void SendRepeat();
    void SendDamaged();
    void SendSplit();
    void SendWithoutChecksum();
    void SendOtherTalker();
    void SendNoise();
    void SendLongLine();
    void Silence();
    void Frozen();
    void Unplug();
    void Replug();
    void Stop();
    void Continue();
    void RenameAway();
    void ReplaceFolder();
    void RenameBack();
    void MakeReadOnly();
    void MakeDropBox();
    void MakeWritable();
    void Fill();
    void Free();
    void SecondOnFolder();
    void SecondByLink();
    void Second(const std::string& folder, const char* how);
    void StopReadingErrors();
    void ReadErrorsAgain();
    void EndBySignal();
    void Kill();
    void HangingLookup();

    std::uint64_t seed_;
    int actions_;
    std::mt19937_64 random_;
    Variant variant_;
    Clock::time_point start_;
    std::optional<uid_t> user_;
    TempFolder base_;
    std::unique_ptr<SmallFileSystem> space_;
    std::unique_ptr<SilentNameServer> names_;
    FaultFolders folders_;
    FaultSource source_;
    PseudoTerminal secondPort_; // a source of its own for a second program
    SentLines sent_;
    InvariantChecker checker_;
    std::unique_ptr<StalledPipe> errors_;
    std::unique_ptr<ProgramProcess> program_;
    std::unique_ptr<ResidentSampler> sampler_;
    Clock::time_point programStart_;
    long baselineKiB_ = 0;
    bool stopped_ = false;
    int stoppedSteps_ = 0;
    bool full_ = false;
    unsigned stream_ = 0;
    std::uint64_t number_ = 0;
    bool claimSeen_ = false; // the program was seen writing in the hand-off folder under its name now
    std::optional<std::string> claimProbe_; // mmfile.dat there when the folder last changed
    std::vector<std::string> log_;
    std::string programLogs_;
    std::optional<std::string> failure_;
};
