// The environment, the in-process fake engine, raw connections and child
// processes for the engine tests.
#include "platform/engine/engine_test_support.h"

#include "programs/engine/fake_engine_script.h"
#include "programs/engine/text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace enginetest {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void makeFolder(const std::string& path, mode_t mode)
{
    if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot make " + path);
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string controlName()
{
    return platform::registeredEngineName(platform::engineControlBaseName());
}

std::string diskName()
{
    return platform::registeredEngineName(platform::engineDiskBaseName());
}

platform::UniqueFd rawConnect(const std::string& path)
{
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.reset();
    return fd;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<pid_t> waitForPidFile(const std::string& pidFile)
{
    std::optional<pid_t> pid;
    waitUntil([&] {
        const auto text = qeltest::readTextFile(pidFile);
        if (text && !text->empty() && text->back() == '\n')
            pid = std::stoi(*text);
        return pid.has_value();
    });
    return pid;
}

namespace {

std::string makeRuntimeFolder(const qeltest::TempFolder& folder)
{
    const std::string runtime = folder.file("run");
    makeFolder(runtime, 0700);
    return runtime;
}

} // namespace

EngineTest::EngineTest()
    : runtime_(makeRuntimeFolder(folder_)), runtimeVariable_("XDG_RUNTIME_DIR", runtime_)
{
}

void EngineTest::TearDown()
{
    stopEngine();
}

void EngineTest::startEngine(const std::string& script)
{
    std::string error;
    auto parsed = qeltest::parseFakeEngineScript(script, error);
    ASSERT_TRUE(parsed) << error;
    engine_ = std::make_unique<qeltest::FakeEngine>(std::move(*parsed), record());
    ASSERT_TRUE(engine_->start(error)) << error;
}

void EngineTest::startEngineProcess(const std::string& program, const std::string& script)
{
    const std::string engine = folder_.file("QEL Engine");
    const std::string scriptFile = folder_.file("engine.script");
    const std::string pidFile = folder_.file("engine.pid");
    qeltest::copyFile(program, engine, 0755);
    writeFile(scriptFile, script);
    ::unlink(pidFile.c_str());
    engineProcess_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{engine, "--script", scriptFile, "--record", record(), "--pid-file", pidFile},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime_}});
    const auto pid = waitForPidFile(pidFile);
    ASSERT_TRUE(pid) << "the fake engine did not start";
    ASSERT_EQ(*pid, engineProcess_->pid());
}

void EngineTest::stopEngine()
{
    engine_.reset();
    if (engineProcess_)
        engineProcess_->terminate();
    engineProcess_.reset();
}

platform::EngineControlProxy EngineTest::control()
{
    auto proxy = platform::EngineDirectory::lookup(controlName());
    if (!proxy)
        throw std::runtime_error("no control proxy");
    return platform::EngineControlProxy(std::move(*proxy));
}

platform::DiskEngineProxy EngineTest::disk()
{
    auto proxy = platform::EngineDirectory::lookup(diskName());
    if (!proxy)
        throw std::runtime_error("no disk proxy");
    return platform::DiskEngineProxy(std::move(*proxy));
}

std::vector<qeltest::RecordedCall> EngineTest::recorded() const
{
    auto calls = qeltest::readCallRecord(record());
    if (!calls)
        throw std::runtime_error("unreadable call record");
    return *calls;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!environment.count(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);
    // Ended by the kernel when the test dies first, so a crashed test leaves
    // no engine behind holding ctest's output pipe open. Only
    // async-signal-safe calls between fork and exec.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + argv[0]);
    if (pid_ == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        terminate();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool ChildProcess::exited()
{
    if (pid_ <= 0)
        return true;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    return true;
}

int ChildProcess::terminate(std::chrono::milliseconds limit)
{
    if (pid_ > 0) {
        // Our own child, not yet reaped: the pid is still its own.
        ::kill(pid_, SIGTERM);
        if (!waitUntil([this] { return exited(); }, limit))
            return -1;
    }
    return status_;
}

} // namespace enginetest
