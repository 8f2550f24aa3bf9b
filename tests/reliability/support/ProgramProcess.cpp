/*
 * Starts the program under test as a ChildProcess. Its command line is the optional wrapper, then
 * the program with --port, the port and --go, then the extra arguments. It runs in a new session
 * with a headless environment, and its output goes to a log file made by mkstemp. Probes and
 * signals pass through by pid to ProcessProbe or to the ChildProcess. Log reads the file back, and
 * the destructor unlinks it.
 */
#include "tests/reliability/support/ProgramProcess.h"

#include "tests/support/ProgramUnderTest.h"
#include "tools/kit/ProcessProbe.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A headless platform, and a small AddressSanitizer quarantine: under the
// sanitizer freed blocks wait there (256 MiB by default) before reuse; that
// is memory the sanitizer holds, not the program, so a small quarantine keeps
// the program's own growth visible. A plain build ignores the setting.
std::vector<std::string> HeadlessEnvironment()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string quarantine = "quarantine_size_mb=4";
    return {"QT_QPA_PLATFORM=offscreen",
            "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + quarantine};
}

ChildProcess::Request ProgramRequest(const std::string& port, const std::string& workingFolder,
                                     const std::vector<std::string>& extra, const std::string& logPath,
                                     const ProgramProcess::Launch& launch)
{
    ChildProcess::Request request;
    // The wrapper comes first, so the program path and its arguments follow as the wrapper's own
    // arguments.
    request.argv = launch.wrapper;
    const std::string program = launch.program.empty() ? ProgramUnderTest::Path() : launch.program;
    request.argv.insert(request.argv.end(), {program, "--port", port, "--go"});
    request.argv.insert(request.argv.end(), extra.begin(), extra.end());
    request.user = launch.user;
    request.stderrFd = launch.errorFd;
    request.environment = HeadlessEnvironment();
    request.workingFolder = workingFolder;
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = logPath;
    // A fresh session: the program has no controlling terminal, as when started from a desktop.
    request.newSession = true;
    return request;
}

} // namespace

std::string ProgramProcess::NewLogPath()
{
    char pattern[] = "/tmp/mmhook-log-XXXXXX";
    // mkstemp replaces XXXXXX in pattern in place, so returning pattern gives the created file's
    // name. The descriptor is closed because the child writes to the file through its path.
    const int fd = ::mkstemp(pattern);
    if (fd < 0)
        throw std::runtime_error("cannot create the program's log");
    ::close(fd);
    return pattern;
}

ProgramProcess::ProgramProcess(const std::string& port, const std::string& workingFolder,
                               const std::vector<std::string>& extra)
    : ProgramProcess(port, workingFolder, extra, Launch {})
{
}

ProgramProcess::ProgramProcess(const std::string& port, const std::string& workingFolder,
                               const std::vector<std::string>& extra, const Launch& launch)
    : logPath_(NewLogPath())
    , child_(ProgramRequest(port, workingFolder, extra, logPath_, launch))
    , pid_(child_.Pid())
{
}

ProgramProcess::~ProgramProcess()
{
    ::unlink(logPath_.c_str());
}

bool ProgramProcess::HasOpen(const std::string& device) const
{
    return ProcessProbe::HasOpen(pid_, device);
}

long ProgramProcess::ResidentKiB() const
{
    return ProcessProbe::ResidentKiB(pid_);
}

double ProgramProcess::CpuSeconds() const
{
    return ProcessProbe::CpuSeconds(pid_);
}

void ProgramProcess::Signal(int signalNumber)
{
    child_.Signal(signalNumber);
}

bool ProgramProcess::WaitForEnd(int guardMs)
{
    return child_.WaitForEnd(std::chrono::milliseconds(guardMs));
}

std::optional<int> ProgramProcess::ExitCode() const
{
    return child_.ExitCode();
}

std::string ProgramProcess::HowEnded() const
{
    return ChildProcess::Describe(child_.Status());
}

std::optional<int> ProgramProcess::EndWith(int signalNumber, int guardMs)
{
    Signal(signalNumber);
    // A program that outlives guardMs gives nothing here, and so does one killed by a signal,
    // because ExitCode then holds no value.
    if (!WaitForEnd(guardMs))
        return std::nullopt;
    return ExitCode();
}

std::string ProgramProcess::Log() const
{
    std::ifstream log(logPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const int status = child_.Status();
    // The status is read only once the child has ended. A signal death adds a note, such as
    // "[ended by signal 11]", so the log shows how the program ended.
    if (child_.Ended() && WIFSIGNALED(status))
        text += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    return text;
}
