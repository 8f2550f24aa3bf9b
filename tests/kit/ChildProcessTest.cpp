/*
 * Tests for the kit's child-process launcher. Each test builds a Request, through Shell or
 * Request::Of, starts a shell or program with it, and then waits on the child with Finish,
 * WaitForEnd, FirstLine or Stop. Together they check captured streams and exit status, environment
 * and working folder, where the output is routed, how signals are handled, process groups, dying
 * with the parent, finding programs and failing to start. Every wait is bounded, mostly at 30 s,
 * so a child that never ends fails its test instead of hanging the run.
 */
#include "tools/kit/ChildProcess.h"

#include "tools/kit/TempFolder.h"
#include "tools/kit/WaitUntil.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the script through sh -c so tests can use redirections, traps and exec, with every other
// Request field left at its default.
ChildProcess::Request Shell(const std::string& script)
{
    ChildProcess::Request request;
    request.argv = {"sh", "-c", script};
    return request;
}

TEST(ChildProcess, CapturesOutputErrorsAndExitStatus)
{
    // One line goes to each stream and the exit code is 3. Output and errors must come back apart,
    // signal must be 0 for a normal exit, and Describe of the raw status must read "exit 3".
    ChildProcess child(Shell("echo out; echo err >&2; exit 3"));
    const ChildProcess::Ending ending = child.Finish(30s);
    EXPECT_FALSE(ending.hung);
    EXPECT_EQ(ending.exitCode, 3);
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.output, "out\n");
    EXPECT_EQ(ending.errors, "err\n");
    EXPECT_EQ(ChildProcess::Describe(child.Status()), "exit 3");
}

TEST(ChildProcess, GivesTheFirstLineWhileTheChildStillRuns)
{
    // exec makes sleep the child itself, so SIGTERM reaches it directly. FirstLine must give
    // "ready" without its newline while the child still runs, and a signalled end must report
    // exitCode -1.
    ChildProcess child(Shell("echo ready; exec sleep 60"));
    EXPECT_EQ(child.FirstLine(30s), "ready");
    EXPECT_TRUE(child.Running());
    child.Signal(SIGTERM);
    const ChildProcess::Ending ending = child.Finish(30s);
    EXPECT_EQ(ending.signal, SIGTERM);
    EXPECT_EQ(ending.exitCode, -1);
}

TEST(ChildProcess, SetsAndRemovesEnvironmentAndWorkingFolder)
{
    TempFolder folder;
    ::setenv("MMHOOK_KIT_KEPT", "kept", 1);
    ::setenv("MMHOOK_KIT_GONE", "still here", 1);
    ::setenv("MMHOOK_KIT_REPLACED", "old", 1);
    // ${MMHOOK_KIT_GONE-unset} prints "unset" only when the variable is absent. So
    // "kept/unset/new" shows that an inherited variable passes through, an unset entry removes
    // one, and an environment entry replaces an inherited value.
    ChildProcess::Request request
        = Shell("echo \"$MMHOOK_KIT_KEPT/${MMHOOK_KIT_GONE-unset}/$MMHOOK_KIT_REPLACED\"; pwd -P");
    request.environment = {"MMHOOK_KIT_REPLACED=new"};
    request.unset = {"MMHOOK_KIT_GONE"};
    request.workingFolder = folder.Path();
    ChildProcess child(request);
    const ChildProcess::Ending ending = child.Finish(30s);
    // pwd -P prints the physical path, so the expected folder is resolved with realpath too.
    char resolved[4096];
    ASSERT_NE(::realpath(folder.Path().c_str(), resolved), nullptr);
    EXPECT_EQ(ending.output, "kept/unset/new\n" + std::string(resolved) + "\n");
}

TEST(ChildProcess, WritesBothStreamsToALogFile)
{
    TempFolder folder;
    ChildProcess::Request request = Shell("echo one; echo two >&2");
    // Both streams go into the one log file. "one\ntwo\n" relies on the shell writing them in that
    // order.
    request.output = ChildProcess::Output::kLogFile;
    request.logPath = folder.PathOf("log");
    ChildProcess child(request);
    ASSERT_TRUE(child.WaitForEnd(30s));
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(folder.Read("log"), "one\ntwo\n");
}

TEST(ChildProcess, SendsStandardOutputToAGivenDescriptor)
{
    TempFolder folder;
    const int fd = ::open(folder.PathOf("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ChildProcess::Request request = Shell("echo given");
    request.output = ChildProcess::Output::kDiscard;
    // Output is kDiscard, yet stdout must still reach the given descriptor. The parent closes its
    // copy only after the child has ended.
    request.stdoutFd = fd;
    ChildProcess child(request);
    ASSERT_TRUE(child.WaitForEnd(30s));
    ::close(fd);
    EXPECT_EQ(folder.Read("out"), "given\n");
}

TEST(ChildProcess, StopKillsAChildThatIgnoresTheRequest)
{
    // The shell ignores SIGTERM and loops forever, so it cannot end within the 200 ms that Stop
    // allows. Stop must therefore kill it with SIGKILL and report that through killed.
    ChildProcess child(Shell("trap '' TERM; echo ready; while :; do sleep 1; done"));
    ASSERT_EQ(child.FirstLine(30s), "ready");
    bool killed = false;
    const int status = child.Stop(200ms, &killed);
    EXPECT_TRUE(killed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ChildProcess::Describe(status);
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, StopEndsAChildThatObeysWithoutKilling)
{
    ChildProcess child(Shell("echo ready; exec sleep 60"));
    ASSERT_EQ(child.FirstLine(30s), "ready");
    // killed starts out true, so Stop must actively clear it for a child that obeys SIGTERM.
    bool killed = true;
    const int status = child.Stop(30s, &killed);
    EXPECT_FALSE(killed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << ChildProcess::Describe(status);
}

TEST(ChildProcess, FinishKillsAHungChildAfterTheGuard)
{
    ChildProcess child(Shell("exec sleep 60"));
    // A 100 ms guard on a 60 s sleep: Finish must mark the child hung and end it with SIGKILL.
    const ChildProcess::Ending ending = child.Finish(100ms);
    EXPECT_TRUE(ending.hung);
    EXPECT_EQ(ending.signal, SIGKILL);
}

TEST(ChildProcess, StartsWithDefaultSignalsThoughTheParentIgnoresThem)
{
    struct sigaction ignore { };
    struct sigaction previous { };
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previous);
    ChildProcess child(Shell("echo ready; exec sleep 60"));
    ::sigaction(SIGTERM, &previous, nullptr);
    ASSERT_EQ(child.FirstLine(30s), "ready");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Finish(30s).signal, SIGTERM);
}

TEST(ChildProcess, RunsInAProcessGroupOrSessionOfItsOwn)
{
    // In both modes the child's process group id must equal its pid. Its session id must equal its
    // pid only with newSession. WaitUntil polls for up to 30 s instead of checking once.
    for (const bool newSession : {false, true}) {
        ChildProcess::Request request = Shell("exec sleep 60");
        request.newSession = newSession;
        ChildProcess child(request);
        ASSERT_TRUE(WaitUntil([&] { return ::getpgid(child.Pid()) == child.Pid(); }, 30s)) << newSession;
        EXPECT_EQ(::getsid(child.Pid()) == child.Pid(), newSession);
    }
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt)
{
    // A middle process starts a grandchild through the kit and is killed;
    // the grandchild must not outlive it.
    TempFolder folder;
    // The forked middle process starts the grandchild, writes its pid and then pauses until it is
    // killed. _exit is never reached in practice.
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        ChildProcess grandchild(Shell("exec sleep 60"));
        std::ofstream(folder.PathOf("pid")) << grandchild.Pid() << "\n";
        ::pause();
        ::_exit(0);
    }
    // Waits for the newline, so the pid is read only once it has been written whole.
    ASSERT_TRUE(WaitUntil([&] { return folder.Read("pid").value_or("").find('\n') != std::string::npos; }, 30s));
    const pid_t grandchild = std::stoi(*folder.Read("pid"));
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    // After the middle process is killed and reaped, kill with signal 0 failing means the
    // grandchild's pid no longer exists.
    EXPECT_TRUE(WaitUntil([&] { return ::kill(grandchild, 0) != 0; }, 30s)) << "pid " << grandchild;
}

TEST(ChildProcess, FindsProgramsOnThePath)
{
    // An absolute path comes back as given, a bare name is looked up on the path, and an unknown
    // name gives an empty string. Constructing a child for an unknown name throws.
    EXPECT_EQ(ChildProcess::FindExecutable("/bin/sh"), "/bin/sh");
    EXPECT_NE(ChildProcess::FindExecutable("sh"), "");
    EXPECT_EQ(ChildProcess::FindExecutable("no-such-program-anywhere"), "");
    EXPECT_THROW(ChildProcess(ChildProcess::Request::Of({"no-such-program-anywhere"})), std::runtime_error);
}

TEST(ChildProcess, ThrowsWhenTheProgramCannotRunThere)
{
    TempFolder folder;
    ChildProcess::Request request = Shell("exit 0");
    // A missing working folder and a file that is not a program must both throw from the
    // constructor.
    request.workingFolder = folder.PathOf("missing");
    EXPECT_THROW(ChildProcess {request}, std::runtime_error);
    folder.Write("not-a-program", "text");
    EXPECT_THROW(ChildProcess(ChildProcess::Request::Of({folder.PathOf("not-a-program")})), std::runtime_error);
}

TEST(ChildProcess, HoldsNoneOfTheParentsDescriptorsOnceStarted)
{
    TempFolder folder;
    const std::string held = folder.Write("held", "x");
    // The descriptor is opened without close-on-exec. /proc/<pid>/fd/<fd> failing readlink shows
    // that this descriptor number is not open in the child.
    const int fd = ::open(held.c_str(), O_RDONLY); // not close-on-exec on purpose
    ASSERT_GE(fd, 0);
    ChildProcess child(Shell("exec sleep 60"));
    const std::string link = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(fd);
    char target[4096];
    EXPECT_EQ(::readlink(link.c_str(), target, sizeof target), -1) << "the child holds descriptor " << fd;
    ::close(fd);
}

} // namespace
