// Starting a tool under the reduced environment and waiting for it.
#include "platform/auth/authorizer.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

namespace platform {

std::optional<pid_t> spawnTool(const std::string& path, const std::vector<std::string>& argv)
{
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    // Nothing of the caller's environment reaches a privileged tool.
    char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* environment[] = {pathVariable, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, raw.data(), environment) != 0)
        return std::nullopt;
    return pid;
}

int waitForExitStatus(pid_t pid)
{
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace platform
