// Starting, watching and ending a test's peer processes.
#include "integration/kit/peer_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "integration/kit/loopback.h"
#include "integration/kit/test_files.h"

extern char** environ;

namespace qelkit {
namespace {

constexpr auto kPollInterval = 50ms;
constexpr auto kTermGrace = 5000ms;

// Spawn attributes: a process group of its own, default signal actions and
// an empty mask (the test may ignore SIGPIPE or block signals).
struct SpawnAttributes {
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
            sigaddset(&reset, number);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    posix_spawnattr_t attributes;
};

struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};

bool sAccepts(int port)
{
    return ConnectTo(port).valid();
}

} // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, std::string outputFile)
    : name_(argv.empty() ? std::string() : argv.front()), outputFile_(std::move(outputFile))
{
    int pipe[2];
    if (argv.empty() || ::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    qelhost::UniqueFd readEnd(pipe[0]);
    input_.reset(pipe[1]);
    FileActions files;
    posix_spawn_file_actions_adddup2(&files.actions, readEnd.get(), 0);
    posix_spawn_file_actions_addopen(&files.actions, 1, outputFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
    std::vector<char*> raw;
    for (std::string& arg : argv)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    SpawnAttributes attributes;
    if (::posix_spawnp(&pid_, raw[0], &files.actions, &attributes.attributes, raw.data(),
                       environ) != 0)
        pid_ = -1;
    if (pid_ <= 0)
        input_.reset();
}

PeerProcess::~PeerProcess()
{
    stop();
}

std::string PeerProcess::output() const
{
    return ReadFile(outputFile_);
}

bool PeerProcess::ended() const
{
    if (pid_ <= 0 || reaped_)
        return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool PeerProcess::endedWithin(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

int PeerProcess::reap()
{
    // The leader is unreaped, so no other process can hold its group's id.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

::testing::AssertionResult PeerProcess::notReady(const std::string& why) const
{
    return ::testing::AssertionFailure() << name_ << " (pid " << pid_ << ") " << why
                                         << "; its output:\n"
                                         << output();
}

::testing::AssertionResult PeerProcess::waitForPort(int port, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!started())
            return notReady("did not start");
        if (sAccepts(port))
            return ::testing::AssertionSuccess();
        if (ended())
            return notReady("ended before it accepted connections on port " + std::to_string(port));
        if (std::chrono::steady_clock::now() >= deadline)
            return notReady("accepted no connection on port " + std::to_string(port) + " within " +
                            std::to_string(limit.count()) + " ms");
        std::this_thread::sleep_for(kPollInterval);
    }
}

::testing::AssertionResult PeerProcess::waitForOutput(std::string_view text,
                                                      std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!started())
            return notReady("did not start");
        if (output().find(text) != std::string::npos)
            return ::testing::AssertionSuccess();
        if (ended() && output().find(text) == std::string::npos)
            return notReady("ended before it wrote \"" + std::string(text) + "\"");
        if (std::chrono::steady_clock::now() >= deadline)
            return notReady("did not write \"" + std::string(text) + "\" within " +
                            std::to_string(limit.count()) + " ms");
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool PeerProcess::sendInput(std::string_view text)
{
    while (input_.valid() && !text.empty()) {
        const ssize_t written = ::write(input_.get(), text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return input_.valid();
}

void PeerProcess::signal(int number) const
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

int PeerProcess::waitExit(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || reaped_ || !endedWithin(limit))
        return -1;
    const int status = reap();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PeerProcess::stop()
{
    input_.reset();
    if (pid_ <= 0 || reaped_)
        return;
    ::kill(-pid_, SIGTERM);
    endedWithin(kTermGrace);
    reap();
}

int PeerProcess::threadCount() const
{
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

} // namespace qelkit
