/*
 * Drives one random fault run against the program. A seeded mt19937_64 first chooses a variant:
 * the source kind, --reconnect, --any-talker and the stale time. It then picks each action by
 * weight from the current state: sends, source faults, signals, folder changes, a full file system
 * or a second program. After each action, AfterStep checks the invariants through checker_,
 * restarts the program when one may run, and records a memory baseline. Pause keeps serving the
 * source and draining standard error between checks. Every action writes a timed note, the first
 * broken invariant is kept in failure_, and Report turns these into a summary with a replay
 * command.
 */
#include "tests/reliability/support/FaultRun.h"

#include "pipeline/LineBuffer.h"
#include "pipeline/NmeaChecksum.h"
#include "tests/support/AsNobody.h"
#include "tests/support/ProgramUnderTest.h"
#include "tools/kit/NumberedSentences.h"
#include "tools/kit/ProcessProbe.h"
#include "tools/kit/WaitUntil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

// How long a send may wait for room; a program that reads takes far less.
constexpr milliseconds kSendGuard {2000};
// How long a second program on the folder may take to be refused.
constexpr int kSecondGuardMs = 10000;
// How long a program that missed kEndGuard is still waited for, to learn how it ends.
constexpr int kLateEndGuardMs = 10000;
// How often the folders are looked at while the run pauses.
constexpr int kLookMs = 20;
// The longest pause between steps.
constexpr int kMostPauseMs = 300;
// A stopped program is continued after this many steps at most.
constexpr int kMostStoppedSteps = 3;
// A source whose host name only a name server that answers could find.
constexpr const char* kUnanswered = "tcp://gps-receiver.example:10110";
// How long a new program may take to say its first line.
constexpr milliseconds kStartGuard {10000};
// The program counts as running once it had this long, for its baseline memory.
constexpr milliseconds kSettled {1000};

// Returns null when the small file system is not wanted or cannot be mounted; the run then goes on
// without it, and Fill's weight stays 0.
std::unique_ptr<SmallFileSystem> SmallSpaceOn(const std::string& path, bool wanted)
{
    if (!wanted)
        return nullptr;
    auto space = std::make_unique<SmallFileSystem>(path);
    return space->Mounted() ? std::move(space) : nullptr;
}

// Null here likewise gives HangingLookup a weight of 0 in Choices.
std::unique_ptr<SilentNameServer> SilentNamesIf(bool wanted)
{
    if (!wanted)
        return nullptr;
    auto names = std::make_unique<SilentNameServer>();
    return names->Listening() ? std::move(names) : nullptr;
}

// The sentence `sentence` ("$body*hh") without its checksum field.
std::string Unchecked(const std::string& sentence)
{
    // Drops the last three characters "*hh", leaving "$body" for a sentence that carries no
    // checksum.
    return sentence.substr(0, sentence.size() - 3);
}

} // namespace

// The small file system and the silent name server are tried only when user_ is set, that is when
// the test runs as root.
FaultRun::FaultRun(std::uint64_t seed, int actions)
    : seed_(seed)
    , actions_(actions)
    , random_(seed)
    , variant_(Choose(random_))
    , start_(Clock::now())
    , user_(ProgramUser())
    , space_(SmallSpaceOn(base_.Path(), user_.has_value()))
    , names_(SilentNamesIf(user_.has_value()))
    , folders_(base_, user_)
    , source_(variant_.kind, user_)
    , sent_(variant_.anyTalker)
    , checker_({variant_.staleSeconds, variant_.reconnect}, start_, sent_, folders_)
{
    // The second port is given to the program's user so that a second program run as that user can
    // open it; a group of -1 leaves the group unchanged.
    if (user_)
        ::chown(secondPort_.Path().c_str(), *user_, static_cast<gid_t>(-1));
}

// The program is stopped by then; its own end comes before the folders go.
FaultRun::~FaultRun()
{
    // Killed without waiting; the program is not left running into the members destroyed after
    // this.
    if (program_)
        program_->Signal(SIGKILL);
}

FaultRun::Variant FaultRun::Choose(std::mt19937_64& random)
{
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Variant variant;
    variant.kind = static_cast<FaultSource::Kind>(pick(0, 2));
    // --reconnect is on with odds 3 in 4, --any-talker with odds 1 in 2, and the stale time is 1
    // to 3 seconds.
    variant.reconnect = pick(0, 3) != 0;
    variant.anyTalker = pick(0, 1) != 0;
    variant.staleSeconds = pick(1, 3);
    return variant;
}

// Root ignores permission bits: the program then runs as nobody, so that a
// read-only folder is one to it.
std::optional<uid_t> FaultRun::ProgramUser()
{
    return ::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt;
}

int FaultRun::Between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random_);
}

bool FaultRun::Run()
{
    StartProgram();
    // The loop stops at the first broken invariant; no more actions run once failure_ is set.
    for (int step = 0; step < actions_ && !failure_; ++step) {
        Act();
        AfterStep();
        if (!failure_)
            Pause(milliseconds(Between(0, kMostPauseMs)));
    }
    // A run that passed ends its program with SIGTERM, so the clean end is checked as well.
    if (!failure_ && program_)
        EndProgram(SIGTERM);
    return !failure_;
}

std::vector<FaultRun::Choice> FaultRun::Choices() const
{
    const bool running = program_ != nullptr;
    const bool plugged = source_.Plugged();
    // Short-circuits, so errors_ is read only while a program exists.
    const bool reading = running && errors_->Reading();
    // Having no hand-off folder counts as 0755, which gives MakeWritable a weight of 0.
    const mode_t mode = folders_.Handoff() ? folders_.Handoff()->mode : 0755;
    // A weight of 0 excludes an action in the current state; high weights such as Replug's 15 pull
    // the run quickly back out of the states they undo.
    return {
        {20, &FaultRun::SendFresh},
        {6, &FaultRun::SendRepeat},
        {4, &FaultRun::SendDamaged},
        {4, &FaultRun::SendSplit},
        {3, &FaultRun::SendWithoutChecksum},
        {3, &FaultRun::SendOtherTalker},
        {4, &FaultRun::SendNoise},
        {2, &FaultRun::SendLongLine},
        {2, &FaultRun::Silence},
        {2, &FaultRun::Frozen},
        {plugged ? 3 : 0, &FaultRun::Unplug},
        {plugged ? 0 : 15, &FaultRun::Replug},
        {running && !stopped_ ? 3 : 0, &FaultRun::Stop},
        {stopped_ ? 6 : 0, &FaultRun::Continue},
        {2, &FaultRun::RenameAway},
        {2, &FaultRun::ReplaceFolder},
        {folders_.Handoff() ? 0 : 6, &FaultRun::RenameBack},
        {2, &FaultRun::MakeReadOnly},
        {1, &FaultRun::MakeDropBox},
        {mode != 0755 ? 5 : 0, &FaultRun::MakeWritable},
        {space_ && !full_ ? 2 : 0, &FaultRun::Fill},
        {full_ ? 5 : 0, &FaultRun::Free},
        {running ? 2 : 0, &FaultRun::SecondOnFolder},
        {running ? 1 : 0, &FaultRun::SecondByLink},
        {reading ? 1 : 0, &FaultRun::StopReadingErrors},
        {running && !reading ? 5 : 0, &FaultRun::ReadErrorsAgain},
        {running ? 2 : 0, &FaultRun::EndBySignal},
        {running ? 1 : 0, &FaultRun::Kill},
        {running && names_ ? 1 : 0, &FaultRun::HangingLookup},
    };
}

void FaultRun::Act()
{
    // Stop resets stoppedSteps_ to 0, so the fourth step after a stop continues the program
    // instead of picking an action.
    if (stopped_ && ++stoppedSteps_ > kMostStoppedSteps) {
        Continue();
        return;
    }
    const std::vector<Choice> choices = Choices();
    int total = 0;
    for (const Choice& choice : choices)
        total += choice.weight;
    // Draws in [0, total-1] and walks the list subtracting weights. With weights 20, 6, 4, …, a
    // pick of 23 passes SendFresh (23 ≥ 20), leaves 3, and 3 < 6 chooses SendRepeat.
    int pick = Between(0, total - 1);
    for (const Choice& choice : choices) {
        if (pick < choice.weight) {
            (this->*choice.act)();
            return;
        }
        pick -= choice.weight;
    }
}

void FaultRun::AfterStep()
{
    if (failure_)
        return;
    Check();
    // Without --reconnect, a new program starts only while the source is plugged in.
    const bool startable = variant_.reconnect || source_.Plugged();
    if (!failure_ && !program_ && startable)
        StartProgram();
    // Sampled once per program, after it has run longer than kSettled and only while not stopped;
    // StartProgramOn resets the baseline to 0.
    if (program_ && !stopped_ && baselineKiB_ == 0 && Clock::now() - programStart_ > kSettled)
        baselineKiB_ = program_->ResidentKiB();
}

std::vector<std::string> FaultRun::Options(const std::string& folder) const
{
    std::vector<std::string> options = {"--no-window",
                                        "--dir",
                                        folder,
                                        "--stale",
                                        std::to_string(variant_.staleSeconds),
                                        "--settings",
                                        base_.PathOf("mmhook.conf")};
    if (variant_.reconnect)
        options.emplace_back("--reconnect");
    if (variant_.anyTalker)
        options.emplace_back("--any-talker");
    return options;
}

// The name server's namespace takes root to make, so a program started in
// it changes its user there, after the namespace is made.
ProgramProcess::Launch FaultRun::Launch(int errorFd, bool silentNames) const
{
    ProgramProcess::Launch launch;
    launch.errorFd = errorFd;
    if (user_)
        launch.program = ProgramUnderTest::PathForNobody();
    // Without silent names, ProgramProcess changes the user itself. In the name server's
    // namespace, setpriv does it inside the wrapper instead, which needs user_ to be set; names_
    // exists only in that case.
    if (!silentNames) {
        launch.user = user_;
        return launch;
    }
    const std::string id = std::to_string(*user_);
    launch.wrapper = names_->Wrapper();
    launch.wrapper.insert(launch.wrapper.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
    return launch;
}

// A new program finds a folder it can use and no bytes from before it.
void FaultRun::StartProgramOn(const std::string& port, bool silentNames)
{
    // Frees the space first, so a new program is not started on a full file system.
    if (full_)
        Free();
    folders_.MakeUsable(Clock::now());
    source_.ReadyForNewReader();
    // Each program gets a fresh pipe, so no text left by the previous one mixes in.
    errors_ = std::make_unique<StalledPipe>();
    const std::vector<std::string> options = Options(folders_.HandoffPath());
    std::string line = "start: mmhook --port " + port;
    for (const std::string& option : options)
        line += " " + option;
    Note(line);
    program_ = std::make_unique<ProgramProcess>(port, base_.Path(), options, Launch(errors_->WriteFd(), silentNames));
    // Waits before sampling or recording the start, so that later signals reach a program that
    // already handles them.
    AwaitFirstLine();
    sampler_ = std::make_unique<ResidentSampler>(program_->Pid());
    programStart_ = Clock::now();
    baselineKiB_ = 0;
    stopped_ = false;
    checker_.ProgramStarted(programStart_);
    // The sent record and the claim probe both start over, so nothing from before this program is
    // held against it.
    sent_.Restart();
    FolderChanged();
}

// The program's first line comes once it handles signals: a signal before it
// would end the program (or the wrapper that starts it) as the system's
// default does, which says nothing of the program's own handling.
void FaultRun::AwaitFirstLine()
{
    WaitUntil(
        [&] {
            errors_->Drain();
            // Also stops waiting when the program has ended, so a failed start does not take the
            // full kStartGuard.
            return !errors_->Text().empty() || !program_->Running();
        },
        kStartGuard);
}

void FaultRun::EndProgram(int signalNumber)
{
    // A stopped process would not act on the signal until continued, and the end would then miss
    // kEndGuard.
    if (stopped_)
        Continue();
    // A program that already ended is judged as ending on its own, not as ending by this signal.
    if (!program_->Running())
        return HandleOwnEnd();
    // The memory check runs only once a baseline exists. A broken limit returns before any signal
    // is sent, so the destructor later kills the program.
    if (baselineKiB_ > 0) {
        if (std::optional<std::string> broken = checker_.CheckMemory(baselineKiB_, sampler_->PeakKiB()))
            return Fail(*broken);
    }
    program_->Signal(signalNumber);
    InvariantChecker::Ending ending;
    ending.signal = signalNumber;
    ending.inTime = program_->WaitForEnd(static_cast<int>(InvariantChecker::kEndGuard.count()));
    if (!ending.inTime)
        program_->WaitForEnd(kLateEndGuardMs);
    ending.exitCode = program_->ExitCode();
    ending.how = program_->Running() ? "still running" : program_->HowEnded();
    Note("  " + std::string(ending.inTime ? "ended" : "did not end in time") + ", " + ending.how);
    // Retired before the check, so its standard error is already in programLogs_ if the check
    // fails.
    Retire("");
    if (std::optional<std::string> broken = checker_.CheckEnd(ending))
        Fail(*broken);
}

// Keeps what an ended program wrote for the report, and lets it go.
void FaultRun::Retire(const std::string& how)
{
    // Reading is resumed first, because Drain takes nothing while reading is stopped, and the
    // program's last lines would be lost.
    errors_->ReadAgain();
    errors_->Drain();
    programLogs_ += "--- program " + std::to_string(program_->Pid()) + how + ", standard error:\n" + errors_->Text();
    // The pid is used in the log line above, so the program is reset only afterwards.
    program_.reset();
    sampler_.reset();
    errors_.reset();
    stopped_ = false;
}

void FaultRun::HandleOwnEnd()
{
    InvariantChecker::Ending ending;
    ending.exitCode = program_->ExitCode();
    ending.how = program_->HowEnded();
    Note("program ended by itself: " + ending.how);
    Retire("");
    if (std::optional<std::string> broken = checker_.CheckEnd(ending))
        Fail(*broken);
}

void FaultRun::Check()
{
    if (failure_)
        return;
    // A program found ended between actions is retired and judged as ending by itself.
    if (program_ && !program_->Running())
        return HandleOwnEnd();
    if (std::optional<std::string> broken = checker_.CheckFolders())
        return Fail(*broken);
    WatchClaim();
}

// The program holds the folder under its name once it writes a new hand-off there.
void FaultRun::WatchClaim()
{
    if (claimSeen_ || !program_ || !folders_.Handoff())
        return;
    const std::optional<std::string> data = base_.Read("map/mmfile.dat");
    // Claimed once the file is non-empty and differs from what FolderChanged saw, so an old
    // mmfile.dat left from before does not count.
    claimSeen_ = data && !data->empty() && data != claimProbe_;
}

void FaultRun::FolderChanged()
{
    claimSeen_ = false;
    claimProbe_ = base_.Read("map/mmfile.dat");
}

void FaultRun::Pause(milliseconds span)
{
    // Works in slices of at most kLookMs, checking after each one: a 50 ms pause serves and checks
    // after 20, 20 and 10 ms.
    const Clock::time_point until = Clock::now() + span;
    do {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        Serve(static_cast<int>(std::clamp<long long>(left, 0, kLookMs)));
        Check();
    } while (!failure_ && Clock::now() < until);
}

// Waits at most `waitMs` for the source's clients or the program's standard
// error, and takes care of what came.
void FaultRun::Serve(int waitMs)
{
    std::vector<pollfd> fds;
    source_.AddWaits(fds);
    if (errors_ && errors_->Reading())
        fds.push_back({errors_->ReadFd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), waitMs);
    source_.Serve(fds);
    NoteStream();
    if (errors_)
        errors_->Drain();
}

void FaultRun::NoteStream()
{
    if (source_.Stream() == stream_)
        return;
    stream_ = source_.Stream();
    sent_.Restart();
}

void FaultRun::Send(std::string_view bytes)
{
    if (!program_ || !source_.Plugged()) {
        Note(program_ ? "  not sent: the source is unplugged" : "  not sent: no program runs");
        return;
    }
    // On a terminal nobody has open, the bytes are not written at all, as a serial line would lose
    // them.
    if (!Listening()) {
        source_.ReadyForNewReader();
        Note("  lost: the program does not have the device open");
        return;
    }
    // Pending clients and standard error are served first, so a full pipe does not hold up the
    // send.
    Serve(0);
    const std::size_t went = source_.Send(bytes, kSendGuard);
    // Only the bytes that actually went are recorded, with UDP marked so the checker can treat
    // them differently.
    sent_.Took(bytes.substr(0, went), Clock::now(), source_.Which() == FaultSource::Kind::kUdp);
    NoteStream();
    if (went < bytes.size())
        Note("  only " + std::to_string(went) + " of " + std::to_string(bytes.size()) + " bytes went out");
}

// A serial line carries nothing to a port nobody has open; a pseudo-terminal
// would keep it for whoever opens it next.
bool FaultRun::Listening() const
{
    return source_.Which() != FaultSource::Kind::kTerminal || program_->HasOpen(source_.Port());
}

void FaultRun::Note(const std::string& what)
{
    char when[32];
    // Seconds since the run started, to the millisecond.
    std::snprintf(when, sizeof when, "%9.3f s  ", std::chrono::duration<double>(Clock::now() - start_).count());
    log_.push_back(when + what);
}

void FaultRun::Fail(const std::string& what)
{
    // Only the first failure is kept; later ones are consequences of it.
    if (!failure_)
        failure_ = what;
}

// Bytes that are no sentence: no "$" or "!" to start one, no line end.
std::string FaultRun::Noise(std::size_t length)
{
    std::string noise;
    noise.reserve(length);
    while (noise.size() < length) {
        // Starts at 1, so a NUL byte is never part of the noise.
        const char c = static_cast<char>(Between(1, 255));
        if (c != '$' && c != '!' && c != '\r' && c != '\n')
            noise += c;
    }
    return noise;
}

void FaultRun::SendFresh()
{
    const std::uint64_t n = NextNumber();
    std::string bytes;
    const int others = Between(0, 2);
    // The other sentences are numbered n*3+i, so each fresh sentence has its own set that never
    // repeats.
    for (int i = 0; i < others; ++i)
        bytes += NumberedSentences::Other(n * 3 + static_cast<std::uint64_t>(i)) + "\r\n";
    const bool noisy = Between(0, 4) == 0;
    // Noise comes before the sentence with odds 1 in 5.
    if (noisy)
        bytes += Noise(static_cast<std::size_t>(Between(1, 40)));
    Note("fresh #" + std::to_string(n) + (others ? " after " + std::to_string(others) + " other sentences" : "")
         + (noisy ? ", noise before its $" : ""));
    Send(bytes + NumberedSentences::Rmc(n) + "\r\n");
}

void FaultRun::SendRepeat()
{
    const std::string& line = sent_.LastHandoffLine();
    if (line.empty())
        return SendFresh();
    const std::int64_t n = NumberedSentences::RmcNumber(line);
    // A negative number means the line holds none that can be read, and the note leaves the number
    // out.
    Note("the same line again" + (n >= 0 ? " (#" + std::to_string(n) + ")" : std::string()));
    Send(line + "\r\n");
}

void FaultRun::SendDamaged()
{
    const std::uint64_t n = NextNumber();
    std::string sentence = NumberedSentences::Rmc(n);
    char& last = sentence.back();
    // Flips the last checksum digit: '0' becomes '1', and anything else becomes '0', so "*4A"
    // turns into "*40".
    last = last == '0' ? '1' : '0';
    Note("damaged #" + std::to_string(n) + " (checksum wrong)");
    Send(sentence + "\r\n");
}

void FaultRun::SendSplit()
{
    const std::uint64_t n = NextNumber();
    const std::string line = NumberedSentences::Rmc(n) + "\r\n";
    // The cut falls in [1, index of '*' - 1], inside the body and before the checksum: with '*' at
    // 60, the first part is 1 to 59 bytes long.
    const std::size_t cut = static_cast<std::size_t>(Between(1, static_cast<int>(line.find('*')) - 1));
    const int gapMs = Between(10, 300);
    Note("split #" + std::to_string(n) + " after byte " + std::to_string(cut) + ", " + std::to_string(gapMs)
         + " ms between");
    Send(line.substr(0, cut));
    Pause(milliseconds(gapMs));
    Send(line.substr(cut));
}

void FaultRun::SendWithoutChecksum()
{
    const std::uint64_t n = NextNumber();
    Note("fresh #" + std::to_string(n) + " without checksum");
    Send(Unchecked(NumberedSentences::Rmc(n)) + "\r\n");
}

void FaultRun::SendOtherTalker()
{
    const std::uint64_t n = NextNumber();
    const std::string gps = NumberedSentences::Rmc(n);
    // Drops the first six characters and the trailing "*hh" (size - 9), then puts "GNRMC" before
    // the rest of the body.
    const std::string body = "GNRMC" + gps.substr(6, gps.size() - 9);
    // The sentence carries a checksum with odds 3 in 4.
    const bool checked = Between(0, 3) != 0;
    Note("$GNRMC #" + std::to_string(n) + (checked ? "" : " without checksum"));
    Send((checked ? NmeaChecksum::Frame(body) : "$" + body) + "\r\n");
}

void FaultRun::SendNoise()
{
    const std::size_t length = static_cast<std::size_t>(Between(1, 200));
    Note("noise, " + std::to_string(length) + " bytes");
    Send(Noise(length) + "\r\n");
}

// Around the longest line the program keeps, and far past it; a position
// at its end, or none. A stopped program could not take it.
void FaultRun::SendLongLine()
{
    if (stopped_)
        return SendFresh();
    const std::size_t lengths[] = {LineBuffer::kCapacity - 30, LineBuffer::kCapacity + 30, 3 * LineBuffer::kCapacity};
    // Capped at what the source can send at once, minus 2 bytes for "\r\n".
    const std::size_t length = std::min(lengths[Between(0, 2)], source_.MostAtOnce() - 2);
    const std::uint64_t n = NextNumber();
    const bool position = Between(0, 1) != 0;
    const std::string tail = position ? NumberedSentences::Rmc(n) : std::string();
    Note("long line, " + std::to_string(length) + " bytes" + (position ? ", ending in #" + std::to_string(n) : ""));
    Send(Noise(length - tail.size()) + tail + "\r\n");
}

void FaultRun::Silence()
{
    // Silent 0.5 to 2 s longer than the stale time, so the stale limit is crossed every time.
    const milliseconds span = std::chrono::seconds(variant_.staleSeconds) + milliseconds(Between(500, 2000));
    Note("silence, " + std::to_string(span.count()) + " ms");
    const bool watched = program_ && !stopped_;
    const pid_t pid = watched ? program_->Pid() : 0;
    const double before = watched ? ProcessProbe::CpuSeconds(pid) : 0;
    Pause(span);
    // The CPU figure is judged only if the same program ran unstopped for the whole span.
    if (failure_ || !watched || !program_ || program_->Pid() != pid || stopped_)
        return;
    const double used = ProcessProbe::CpuSeconds(pid) - before;
    if (std::optional<std::string> broken = checker_.CheckIdle(used, std::chrono::duration<double>(span).count()))
        Fail(*broken);
}

// A receiver that froze: the same sentence over and over, for longer than
// the stale time.
void FaultRun::Frozen()
{
    // Makes sure a line was handed off, so there is something to repeat.
    if (sent_.LastHandoffLine().empty())
        SendFresh();
    const std::string line = sent_.LastHandoffLine() + "\r\n";
    const milliseconds span = std::chrono::seconds(variant_.staleSeconds) + milliseconds(Between(1000, 2500));
    Note("frozen receiver: the same line for " + std::to_string(span.count()) + " ms");
    const Clock::time_point until = Clock::now() + span;
    while (!failure_ && Clock::now() < until) {
        Send(line);
        // The line is sent again every 200 to 400 ms until the span ends.
        Pause(milliseconds(Between(200, 400)));
    }
}

void FaultRun::Unplug()
{
    Note("unplug the source");
    source_.Unplug();
    NoteStream();
    // The checker is told only for sources other than UDP.
    if (source_.Which() != FaultSource::Kind::kUdp)
        checker_.SourceUnplugged(Clock::now());
}

void FaultRun::Replug()
{
    Note("plug the source back in");
    source_.Replug();
    NoteStream();
}

void FaultRun::Stop()
{
    Note("SIGSTOP");
    program_->Signal(SIGSTOP);
    stopped_ = true;
    stoppedSteps_ = 0;
    checker_.ProgramStopped(Clock::now());
}

void FaultRun::Continue()
{
    Note("SIGCONT");
    program_->Signal(SIGCONT);
    stopped_ = false;
    checker_.ProgramContinued(Clock::now());
}

void FaultRun::RenameAway()
{
    const bool done = folders_.RenameAway(Clock::now());
    Note(done ? "rename the folder away" : "rename the folder away: not possible now");
    // Called even when nothing changed, so the claim is watched again from the folder as it is
    // now.
    FolderChanged();
}

void FaultRun::ReplaceFolder()
{
    const bool done = folders_.MakeNew(Clock::now());
    Note(done ? "replace the folder by a new one" : "replace the folder: not possible now");
    FolderChanged();
}

void FaultRun::RenameBack()
{
    const bool done = folders_.RenameBack();
    Note(done ? "rename the folder back" : "rename the folder back: not possible now");
    FolderChanged();
}

void FaultRun::MakeReadOnly()
{
    // With 0555, nothing can be created or deleted in the folder.
    Note(folders_.SetMode(0555) ? "chmod 0555 the folder" : "chmod 0555: no folder");
}

void FaultRun::MakeDropBox()
{
    // With 0300, the folder can be written and entered but not listed.
    Note(folders_.SetMode(0300) ? "chmod 0300 the folder" : "chmod 0300: no folder");
}

void FaultRun::MakeWritable()
{
    Note(folders_.SetMode(0755) ? "chmod 0755 the folder" : "chmod 0755: no folder");
}

// Fills every free block of the small file system the folders are on.
void FaultRun::Fill()
{
    Note("fill the file system");
    // O_APPEND, so a second fill adds to the same file instead of starting over.
    const int fd = ::open(base_.PathOf("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) { }
    // Single bytes use up the space left after whole blocks no longer fit.
    while (::write(fd, block.data(), 1) > 0) { }
    ::close(fd);
    full_ = true;
    checker_.SpaceFilled(Clock::now());
}

void FaultRun::Free()
{
    Note("free the file system");
    ::unlink(base_.PathOf("filler").c_str());
    full_ = false;
    checker_.SpaceFreed();
}

void FaultRun::SecondOnFolder()
{
    Second(folders_.HandoffPath(), "");
}

void FaultRun::SecondByLink()
{
    Second(folders_.LinkPath(), " by a link");
}

// A second program on the folder the first holds, the first stopped
// meanwhile so that whatever changes in the folder is the second's doing.
void FaultRun::Second(const std::string& folder, const char* how)
{
    const FaultFolders::Folder* handoff = folders_.Handoff();
    // Only once the first program has written a new hand-off here; before that, the folder is not
    // yet held.
    if (!handoff || !claimSeen_) {
        Note(std::string("second program") + how + ": not now, the first holds no folder under its name yet");
        return;
    }
    const bool wasStopped = stopped_;
    if (!wasStopped)
        Stop();
    Note(std::string("second program") + how);
    InvariantChecker::Second second;
    second.mode = handoff->mode;
    // The files are taken before and after, so CheckSecond can see what the second program
    // changed.
    second.before = checker_.FilesIn(handoff->name);
    // Gets no error pipe and no silent names; its own log is enough for the report.
    ProgramProcess other(secondPort_.Path(), base_.Path(), Options(folder), Launch(-1, false));
    second.ended = other.WaitForEnd(kSecondGuardMs);
    second.exitCode = other.ExitCode();
    second.log = other.Log();
    second.after = checker_.FilesIn(handoff->name);
    Note("  it ended with " + (second.exitCode ? "status " + std::to_string(*second.exitCode) : std::string("none")));
    // Continued only if this method stopped it, so a stop chosen by the run keeps its own count.
    if (!wasStopped)
        Continue();
    if (std::optional<std::string> broken = checker_.CheckSecond(second))
        Fail(*broken + "\n  its log: " + second.log);
}

void FaultRun::StopReadingErrors()
{
    Note("stop reading standard error (pipe full)");
    errors_->StopReading();
}

void FaultRun::ReadErrorsAgain()
{
    Note("read standard error again");
    errors_->ReadAgain();
}

void FaultRun::EndBySignal()
{
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const int signalNumber = signals[Between(0, 2)];
    Note(std::string("end the program with ") + ::sigabbrev_np(signalNumber));
    EndProgram(signalNumber);
    // A new program starts right away, so the run goes on with one.
    if (!failure_)
        StartProgram();
}

// A killed program cleans nothing up; its user removes what it left before the next starts.
void FaultRun::Kill()
{
    Note("SIGKILL, then remove what it left");
    program_->Signal(SIGKILL);
    // Waits so that the leftovers are final before they are removed.
    program_->WaitForEnd(kLateEndGuardMs);
    Retire(" (killed)");
    // The folders are made writable again first, since removing leftovers from a 0555 folder would
    // fail.
    folders_.MakeUsable(Clock::now());
    folders_.RemoveLeftovers();
    StartProgram();
}

// A source named by a host whose lookup never returns: the program must
// still end as soon as it is told.
void FaultRun::HangingLookup()
{
    Note("end the program, start one on a source whose name lookup hangs");
    EndProgram(SIGTERM);
    if (failure_)
        return;
    StartProgramOn(kUnanswered, true);
    Pause(milliseconds(Between(100, 1500)));
    // program_ may already be gone if Check saw the program end during the pause.
    if (!failure_ && program_)
        EndProgram(SIGTERM);
    if (!failure_)
        StartProgram();
}

std::string FaultRun::Report() const
{
    std::ostringstream out;
    out << "seed " << seed_ << ": " << FaultSource::Name(variant_.kind) << (variant_.reconnect ? ", --reconnect" : "")
        << (variant_.anyTalker ? ", --any-talker" : "") << ", --stale " << variant_.staleSeconds
        << (user_ ? ", program run as nobody" : "") << (space_ ? ", on a small tmpfs" : "") << ": ";
    if (!failure_) {
        out << "passed, " << actions_ << " actions\n";
        return out.str();
    }
    out << "FAILED\n  " << *failure_ << "\nactions:\n";
    for (const std::string& line : log_)
        out << "  " << line << "\n";
    out << programLogs_;
    // A program still running at failure has its standard error shown as read so far.
    if (program_)
        out << "--- program " << program_->Pid() << ", still running, standard error:\n" << errors_->Text();
    out << "replay: mmhook_fault_driver --seed " << seed_ << " --actions " << actions_ << "\n";
    return out.str();
}
