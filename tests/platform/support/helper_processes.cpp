// Starting, watching and ending the test's own helper processes.
#include "platform/support/helper_processes.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include "platform/processes/pidfd.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qeltest {

namespace {

std::string temporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

} // namespace

TempFolder::TempFolder() : TempFolder(temporaryDirectory())
{
}

TempFolder::TempFolder(const std::string& parent)
{
    std::string pattern = parent + "/qel-desktop-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::copySleeper(const std::string& name) const
{
    const std::string target = file(name);
    copyFile(sleeperPath(), target, 0755);
    return target;
}

const std::string& sleeperPath()
{
    static const std::string path = QEL_TEST_SLEEPER;
    return path;
}

void copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), mode);
}

HelperProcess::HelperProcess(const std::string& program, const HelperOptions& options)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args;
    if (options.asNobody)
        args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    args.push_back(program);
    args.insert(args.end(), {"--ready-fd", "3"});
    if (options.ignoreTerm)
        args.push_back("--ignore-term");
    if (!options.signalsFile.empty())
        args.insert(args.end(), {"--signals", options.signalsFile});
    if (options.exitAfterMs > 0)
        args.insert(args.end(), {"--exit-after-ms", std::to_string(options.exitAfterMs)});
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (error != 0) {
        ::close(ready[0]);
        return;
    }
    pid_ = pid;
    // Our unreaped child: its id cannot be reused before we reap it.
    pidfd_ = ::pidfd_open(pid_, 0);
    pollfd entry{ready[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&entry, 1, 10000) <= 0 || ::read(ready[0], &byte, 1) != 1)
        ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
    ::close(ready[0]);
}

HelperProcess::~HelperProcess()
{
    if (pid_ > 0 && !reaped_) {
        ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
        reap(std::chrono::milliseconds(10000));
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

bool HelperProcess::waitExitedUnreaped(std::chrono::milliseconds limit)
{
    if (pidfd_ < 0)
        return false;
    pollfd entry{pidfd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

int HelperProcess::reap(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || reaped_ || !waitExitedUnreaped(limit))
        return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

std::vector<SignalRecord> readSignals(const std::string& file)
{
    std::vector<SignalRecord> records;
    std::ifstream in(file);
    SignalRecord record{};
    while (in >> record.signal >> record.at)
        records.push_back(record);
    return records;
}

} // namespace qeltest
