/*
 * Holds a fault run to its rules. The event methods record times: a start sets the earliest
 * acceptable send time, a stop pauses the standing checks, a continue moves deadlines, and an
 * unplug adds a cutoff. CheckFolders first turns a hand-off that failed on a full disk, and
 * folders renamed away, into cutoffs_ and left_. It then checks each folder in a fixed order: the
 * user's files, the flag, the data line, and finally how long that line has stood. The first
 * broken rule comes back as a message. The end, idle, memory and second-program checks only
 * compare the figures they are given.
 */
#include "tests/reliability/support/InvariantChecker.h"

#include "pipeline/NmeaChecksum.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

// IsSentLine requires this tag in the line, and the checksum is checked from its position.
constexpr std::string_view kTag = "$GPRMC";

// Where the hand-off is written in place (a folder that refuses new files),
// a reader may catch it half written: it reads again a few times.
constexpr int kInPlaceRereads = 5;
// With 5 rereads 2 ms apart, a half-written line gets roughly 10 ms to become whole before it
// counts as broken.
constexpr std::chrono::milliseconds kRereadPause {2};

// Resident memory may rise this much past what the program used once
// running: caches and the allocator settle; a leak grows without end.
constexpr long kMemoryToleranceKiB = 16 * 1024;

// Processor time a waiting program may use over a stretch: a little at
// once, a little more for each second; one that spins takes it all.
constexpr double kIdleCpuSeconds = 0.1;
// Over a 30 s stretch the allowance is 0.1 + 0.1 × 30 = 3.1 s of processor time, and CheckIdle
// fails anything above that.
constexpr double kIdleCpuShare = 0.1;

// `bytes` shown with what is not printable escaped, cut short when long.
std::string Shown(std::string_view bytes)
{
    // At most 160 bytes are shown, and every unprintable byte becomes \xNN, so CR LF shows as
    // \x0d\x0a. Longer input gets its full size appended, and the result is put in quotes.
    constexpr std::size_t kMost = 160;
    std::string shown;
    for (const char c : bytes.substr(0, kMost)) {
        if (std::isprint(static_cast<unsigned char>(c))) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    if (bytes.size() > kMost)
        shown += "... (" + std::to_string(bytes.size()) + " bytes)";
    return "\"" + shown + "\"";
}

bool IsHandoffName(std::string name)
{
    // The name is taken by value so that a lowercased copy can be compared, and MMFILE.DAT or
    // MmFile.Flg match as well.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "mmfile.dat" || name == "mmfile.flg";
}

bool IsTemporary(const std::string& name)
{
    return name.starts_with("mmfile.") && name.ends_with(".tmp");
}

// A folder the program may not delete in: it empties the files instead.
bool RefusesDeletes(mode_t mode)
{
    // Only the owner's write bit is tested.
    return (mode & S_IWUSR) == 0;
}

double Seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

} // namespace

// programStart_ and lastContinue_ begin at the run start, so until the first ProgramStarted or
// ProgramContinued, sent lines and deadlines are judged from there.
InvariantChecker::InvariantChecker(const Rules& rules, Clock::time_point start, SentLines& sent,
                                   const FaultFolders& folders)
    : rules_(rules)
    , start_(start)
    , sent_(sent)
    , folders_(folders)
    , programStart_(start)
    , lastContinue_(start)
{
}

void InvariantChecker::ProgramStarted(Clock::time_point at)
{
    // IsSentLine refuses lines sent before this time, so a restarted program cannot stand on a
    // line that the source sent to an earlier one.
    programStart_ = at;
    stopped_ = false;
    sent_.ProgramStarted();
}

void InvariantChecker::ProgramStopped(Clock::time_point at)
{
    stopped_ = true;
    stoppedAt_ = at;
}

void InvariantChecker::ProgramContinued(Clock::time_point at)
{
    stopped_ = false;
    lastContinue_ = at;
    // The span from the last ProgramStopped to now is handed to sent_.
    sent_.Delay(stoppedAt_, at);
}

void InvariantChecker::SourceUnplugged(Clock::time_point at)
{
    // Each unplug adds a cutoff: once Deadline(at) passes, CheckStanding fails on any standing
    // line that was sent before at.
    cutoffs_.push_back({at, "the source was unplugged at " + When(at)});
}

void InvariantChecker::SpaceFilled(Clock::time_point at)
{
    fullSince_ = at;
    // A new full period may record its own failed hand-off once more.
    failureNoted_ = false;
}

std::string InvariantChecker::When(Clock::time_point at) const
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", Seconds(at - start_));
    return text;
}

// The last hand-off sent on a full file system stands for the first that
// failed: later than it, so the program gets more time, never less.
void InvariantChecker::NoteFailedHandoffs()
{
    const std::optional<Clock::time_point> last = sent_.LastHandoff();
    // The check leaves early if the disk is not full, the failure is already a cutoff, nothing was
    // handed off, or the last hand-off came before the disk filled. For example, filled at 5 s
    // with the last hand-off at 6 s gives a cutoff at 6 s, and lines sent before it must go by
    // max(6 s, last continue) + 1.5 s.
    if (!fullSince_ || failureNoted_ || !last || *last < *fullSince_)
        return;
    failureNoted_ = true;
    cutoffs_.push_back({*last, "a hand-off sent at " + When(*last) + " could not be written (file system full)"});
}

// A folder renamed away is left by the program at its next hand-off at the latest.
void InvariantChecker::NoteLeftFolders()
{
    const std::optional<Clock::time_point> last = sent_.LastHandoff();
    const auto& all = folders_.All();
    // Folders that are not left lose their entry. When leftAt is new or changed, the recorded next
    // hand-off is cleared. The first hand-off at or after leftAt is then kept as next, and later
    // hand-offs do not move it.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].leftAt) {
            left_.erase(i);
            continue;
        }
        // operator[] creates the entry on first sight, with a default time and no next hand-off,
        // and the comparison below then fills in leftAt.
        auto& [leftAt, next] = left_[i];
        if (leftAt != *all[i].leftAt) {
            leftAt = *all[i].leftAt;
            next.reset();
        }
        if (!next && last && *last >= leftAt)
            next = *last;
    }
}

InvariantChecker::Clock::time_point InvariantChecker::Deadline(Clock::time_point event) const
{
    // Event at 10 s with the last continue at 12 s gives a deadline of 13.5 s. Without a later
    // continue it is simply the event plus 1.5 s.
    return std::max(event, lastContinue_) + kMargin;
}

std::optional<std::string> InvariantChecker::CheckFolders()
{
    const Clock::time_point now = Clock::now();
    NoteFailedHandoffs();
    NoteLeftFolders();
    // Folders are checked in order, and the first broken one returns at once, so later folders are
    // not checked in that round.
    for (std::size_t i = 0; i < folders_.All().size(); ++i) {
        if (std::optional<std::string> broken = CheckFolder(i, now))
            return "in " + folders_.All()[i].name + ": " + *broken;
    }
    return std::nullopt;
}

std::optional<std::string> InvariantChecker::CheckFolder(std::size_t index, Clock::time_point now)
{
    const FaultFolders::Folder& folder = folders_.All()[index];
    if (std::optional<std::string> broken = CheckOwnFiles(folder))
        return broken;
    if (std::optional<std::string> broken = CheckFlag(folder))
        return broken;
    std::string form;
    if (std::optional<std::string> broken = CheckData(folder, form))
        return broken;
    // An empty form means mmfile.dat is absent or empty, and then there is no position to time.
    if (form.empty())
        return std::nullopt;
    sent_.Seen(form);
    // Seen is reported even while the program is stopped, but the standing rules are skipped then,
    // because a stopped program cannot act.
    return stopped_ ? std::nullopt : CheckStanding(index, form, now);
}

std::optional<std::string> InvariantChecker::CheckOwnFiles(const FaultFolders::Folder& folder) const
{
    for (const auto& [name, state] : folder.own) {
        // Each of the user's files must still be in exactly the state recorded for it.
        if (StateOf(folders_.Base(), folder.name + "/" + name) != state)
            return "the user's own " + name + " was changed or removed";
    }
    return std::nullopt;
}

std::optional<std::string> InvariantChecker::CheckFlag(const FaultFolders::Folder& folder) const
{
    const std::optional<std::string> flag = folders_.Base().Read(folder.name + "/mmfile.flg");
    // An absent or empty flag passes, and any content at all must be exactly "x\r\n".
    if (flag && !flag->empty() && *flag != "x\r\n")
        return "mmfile.flg holds " + Shown(*flag) + ", not the flag";
    return std::nullopt;
}

// Sets `form` to the position mmfile.dat holds, if it holds one; empty (or
// emptied where it could not be deleted) it holds none.
std::optional<std::string> InvariantChecker::CheckData(const FaultFolders::Folder& folder, std::string& form) const
{
    const std::string name = folder.name + "/mmfile.dat";
    std::optional<std::string> content = folders_.Base().Read(name);
    // Rereads happen only in a folder of mode 0555. Elsewhere a single read is judged. The loop
    // also stops as soon as the content is absent, empty or accepted.
    const int rereads = folder.mode == 0555 ? kInPlaceRereads : 0;
    for (int i = 0; i < rereads && content && !content->empty() && !IsSentLine(*content, form); ++i) {
        std::this_thread::sleep_for(kRereadPause);
        content = folders_.Base().Read(name);
    }
    if (!content || content->empty())
        return std::nullopt;
    if (!IsSentLine(*content, form))
        return "mmfile.dat holds " + Shown(*content)
            + ", not one whole line handed off from what the source sent this program, with CR LF";
    return std::nullopt;
}

bool InvariantChecker::IsSentLine(const std::string& content, std::string& form) const
{
    form.clear();
    // A line is accepted only if it ends in CR LF, has no other CR or LF, holds the tag, has a
    // checksum that is not Wrong (an absent one passes), and was sent at or after programStart_.
    // form stays empty unless all of these hold.
    if (!content.ends_with("\r\n"))
        return false;
    const std::string line = content.substr(0, content.size() - 2);
    const std::size_t tag = line.find(kTag);
    if (line.find_first_of("\r\n") != std::string::npos || tag == std::string::npos
        || NmeaChecksum::Check(line, tag) == NmeaChecksum::Field::Wrong)
        return false;
    const std::optional<Clock::time_point> sent = sent_.LastSent(line);
    if (!sent || *sent < programStart_)
        return false;
    form = line;
    return true;
}

std::optional<std::string> InvariantChecker::CheckStanding(std::size_t index, const std::string& form,
                                                           Clock::time_point now) const
{
    // Reached only after IsSentLine found a send time for form, so LastSent has a value here.
    const Clock::time_point sentAt = *sent_.LastSent(form);
    // Three rules apply in order: a folder renamed away, then staleness, then every cutoff. Each
    // one waits for its Deadline to pass.
    if (const auto left = left_.find(index);
        left != left_.end() && left->second.second && now > Deadline(*left->second.second))
        return "a position still stands at " + When(now) + " in a folder renamed away at " + When(left->second.first)
            + ", after the next hand-off went out at " + When(*left->second.second);
    const std::optional<Clock::time_point> fresh = sent_.LastFresh();
    // With staleSeconds 10 and the last fresh position sent at 20 s, this fails once now passes
    // 31.5 s, unless a later continue moves the deadline. A value of 0 turns the rule off.
    if (rules_.staleSeconds > 0 && fresh && now > Deadline(*fresh + std::chrono::seconds(rules_.staleSeconds)))
        return "a position still stands at " + When(now) + ", the last fresh one was sent at " + When(*fresh)
            + " (--stale " + std::to_string(rules_.staleSeconds) + "): " + Shown(form);
    for (const Cutoff& cutoff : cutoffs_) {
        // Only lines sent before the cutoff are held to it, so a line sent after an unplug may
        // stand.
        if (sentAt < cutoff.at && now > Deadline(cutoff.at))
            return "a position sent at " + When(sentAt) + " still stands at " + When(now) + ", though " + cutoff.why
                + ": " + Shown(form);
    }
    return std::nullopt;
}

std::optional<std::string> InvariantChecker::CheckEnd(const Ending& ending) const
{
    // The ending is judged in this order: timing after a signal, death by its own signal, the
    // status after a signal, then an unasked end, and last what is left behind.
    if (ending.signal != 0 && !ending.inTime)
        return "it did not end within " + std::to_string(kEndGuard.count()) + " ms of signal "
            + std::to_string(ending.signal);
    if (!ending.exitCode)
        return "it ended by a signal of its own (" + ending.how + ")";
    // Without --reconnect a signal may find the program ending by itself already.
    const bool endingAnyway = !rules_.reconnect && (*ending.exitCode == 2 || *ending.exitCode == 3);
    if (ending.signal != 0 && *ending.exitCode != 0 && !endingAnyway)
        return "it ended with " + ending.how + " after signal " + std::to_string(ending.signal) + ", not status 0";
    if (ending.signal == 0 && rules_.reconnect)
        return "it ended by itself (" + ending.how + ") though --reconnect waits for the source";
    if (ending.signal == 0 && *ending.exitCode != 2 && *ending.exitCode != 3)
        return "it ended by itself with " + ending.how + ", not status 2 or 3";
    for (const FaultFolders::Folder& folder : folders_.All()) {
        if (std::optional<std::string> broken = CheckLeftBehind(folder))
            return "after it ended, in " + folder.name + ": " + *broken;
    }
    return std::nullopt;
}

std::optional<std::string> InvariantChecker::CheckLeftBehind(const FaultFolders::Folder& folder) const
{
    if (std::optional<std::string> broken = CheckOwnFiles(folder))
        return broken;
    for (const auto& [name, state] : FilesIn(folder.name)) {
        if (folder.own.contains(name))
            continue;
        if (IsTemporary(name))
            return "its temporary " + name + " is left";
        // A hand-off file may stay only if it is empty and the folder refused deletes, either by
        // its mode or because it was renamed away while refusing them.
        const bool emptied = state.bytes && state.bytes->empty()
            && (RefusesDeletes(folder.mode) || (folder.leftAt && folder.refusedDeletes));
        if (IsHandoffName(name) && !emptied)
            return name + " is left, holding " + (state.bytes ? Shown(*state.bytes) : std::string("no file"));
    }
    return std::nullopt;
}

std::map<std::string, FileState> InvariantChecker::FilesIn(const std::string& name) const
{
    std::map<std::string, FileState> files;
    std::error_code ignored;
    // With the error_code overload, a missing folder yields an empty map instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folders_.Base().PathOf(name), ignored)) {
        const std::string file = entry.path().filename().string();
        files[file] = StateOf(folders_.Base(), name + "/" + file);
    }
    return files;
}

std::optional<std::string> InvariantChecker::CheckIdle(double cpuSeconds, double seconds) const
{
    if (cpuSeconds <= kIdleCpuSeconds + kIdleCpuShare * seconds)
        return std::nullopt;
    char text[128];
    std::snprintf(text, sizeof text, "it used %.2f s of processor time in %.1f s with nothing to do", cpuSeconds,
                  seconds);
    return text;
}

std::optional<std::string> InvariantChecker::CheckMemory(long baselineKiB, long peakKiB) const
{
    // Baseline 50000 KiB and peak 70000 KiB is a rise of 20000 KiB, which is above the 16384 KiB
    // tolerance, so the check fails.
    if (peakKiB - baselineKiB <= kMemoryToleranceKiB)
        return std::nullopt;
    return "its resident memory rose from " + std::to_string(baselineKiB) + " KiB to a peak of "
        + std::to_string(peakKiB) + " KiB";
}

std::optional<std::string> InvariantChecker::CheckSecond(const Second& second) const
{
    if (!second.ended)
        return "a second program on the same folder was not refused: it kept running";
    if (second.exitCode != 2)
        return "a second program on the same folder ended with status "
            + (second.exitCode ? std::to_string(*second.exitCode) : std::string("none (a signal)")) + ", not 2";
    // A folder that takes no new file and holds no hand-off file is refused
    // before any claim is tried.
    const bool unusable = second.mode == 0555;
    // A 0555 folder is excused from logging 8041, but its exit status must still be 2.
    if (second.log.find("error 8041") == std::string::npos && !unusable)
        return "a second program on the same folder was not refused with error 8041: " + Shown(second.log);
    // Every file present afterwards must have been present before, in the same state. Any file
    // added or changed fails here, so a size difference found afterwards can only mean a removal.
    for (const auto& [name, state] : second.after) {
        const auto before = second.before.find(name);
        if (before == second.before.end() || before->second != state)
            return "a second program on the same folder made or changed " + name;
    }
    if (second.after.size() != second.before.size())
        return "a second program on the same folder removed a file";
    return std::nullopt;
}
