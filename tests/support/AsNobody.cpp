/*
 * Forks a child that drops its supplementary groups, its group and its user to nobody, runs the
 * task and writes the result into a pipe. The parent reads the pipe until end of file and then
 * checks how the child exited.
 */
#include "tests/support/AsNobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

std::string AsNobody(const std::function<std::string()>& task)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Groups and gid are dropped before the uid, because once setuid has taken effect the
        // child can no longer change them.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        const std::string text = dropped ? task() : "<cannot drop>";
        const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<died>";
    return text;
}
