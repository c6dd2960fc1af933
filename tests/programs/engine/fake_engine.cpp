// The fake engine's server loop, its answers and its call record.
#include "programs/engine/fake_engine.h"

#include "platform/engine/engine_directory.h"
#include "platform/engine/engine_names.h"
#include "platform/engine/frame_channel.h"
#include "programs/engine/call_record.h"
#include "programs/engine/file_wipe.h"

#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qeltest {

using platform::EngineReply;
using platform::EngineRequest;
using platform::EngineService;
using platform::EngineValue;
using platform::ReplyStatus;
using platform::ValueType;

namespace {

bool argumentsMatch(const platform::EngineMethod& method, const EngineRequest& request)
{
    if (request.arguments.size() != method.argumentCount)
        return false;
    for (std::size_t i = 0; i < method.argumentCount; ++i)
        if (platform::valueType(request.arguments[i]) != method.arguments[i])
            return false;
    return true;
}

// Waits `seconds` unless `stopFd` becomes readable first (then false).
bool pause(double seconds, int stopFd)
{
    const platform::Deadline deadline(
        std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000))));
    for (;;) {
        pollfd stop{stopFd, POLLIN, 0};
        const int timeout = deadline.pollTimeout();
        if (timeout == 0)
            return true;
        if (::poll(&stop, 1, timeout) > 0)
            return false;
    }
}

// Sends the first half of the reply frame and closes: a connection dropped
// in the middle of a reply.
void dropMidReply(platform::UniqueFd& connection, const EngineReply& reply, bool oneway)
{
    if (!oneway) {
        if (const auto body = platform::encodeReply(reply)) {
            std::vector<std::uint8_t> frame = platform::frameHeader(body->size());
            frame.insert(frame.end(), body->begin(), body->end());
            frame.resize(frame.size() / 2);
            try {
                platform::sendBytes(connection.get(), frame, platform::Deadline());
            } catch (const platform::EngineError&) {
            }
        }
    }
    connection.reset();
}

} // namespace

EngineReply fakeEngineAnswer(const FakeEngineScript& script, EngineService service,
                             const EngineRequest& request)
{
    const platform::EngineMethod* method = platform::findEngineMethod(service, request.selector);
    if (!method || !argumentsMatch(*method, request))
        return {ReplyStatus::refused, {}};
    const std::string_view selector = method->selector;
    if (selector == platform::kIsFeatureAvailable.selector) {
        const auto feature = script.features.find(std::get<std::int32_t>(request.arguments[0]));
        return {ReplyStatus::ok, EngineValue{feature != script.features.end() && feature->second}};
    }
    if (selector == platform::kCompletedFirstRun.selector)
        return {ReplyStatus::ok, EngineValue{script.completedFirstRun}};
    if (selector == platform::kDiskIsMounted.selector)
        return {ReplyStatus::ok, EngineValue{script.diskMounted}};
    if (selector == platform::kDiskCanCompact.selector)
        return {ReplyStatus::ok, EngineValue{script.diskCompactable}};
    return {ReplyStatus::ok, {}};
}

FakeEngine::FakeEngine(FakeEngineScript script, std::string recordPath, bool wipe)
    : script_(std::move(script)), recordPath_(std::move(recordPath)), wipe_(wipe)
{
}

FakeEngine::~FakeEngine()
{
    stop();
}

bool FakeEngine::registerServices(std::string& error)
{
    const std::string controlName = platform::registeredEngineName(platform::engineControlBaseName());
    const std::string diskName = platform::registeredEngineName(platform::engineDiskBaseName());
    control_ = platform::EngineDirectory::registerServer(controlName);
    disk_ = platform::EngineDirectory::registerServer(diskName);
    if (!control_ || !disk_) {
        error = "cannot register " + (control_ ? diskName : controlName);
        control_.reset();
        disk_.reset();
        return false;
    }
    return true;
}

void FakeEngine::serve(int stopFd)
{
    if (!control_ || !disk_)
        return;
    for (;;) {
        pollfd fds[3] = {
            {control_->descriptor(), POLLIN, 0}, {disk_->descriptor(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        if (fds[2].revents)
            break;
        if (fds[0].revents)
            accept(*control_, EngineService::control, stopFd);
        if (fds[1].revents)
            accept(*disk_, EngineService::disk, stopFd);
    }
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(connections_);
    }
    for (std::thread& connection : ending)
        connection.join();
}

void FakeEngine::accept(platform::EngineServer& server, EngineService service, int stopFd)
{
    // A client of another user is closed inside accept(), before anything
    // of it is read.
    auto connection = server.accept();
    // A hung-up client finds the connection closed at its first call.
    if (!connection || script_.hangUp)
        return;
    std::lock_guard lock(mutex_);
    connections_.emplace_back(&FakeEngine::serveConnection, this, service, std::move(*connection), stopFd);
}

void FakeEngine::serveConnection(EngineService service, platform::UniqueFd connection, int stopFd)
{
    while (connection) {
        const auto request = platform::receiveRequest(connection.get(), stopFd);
        if (!request)
            return;
        const unsigned callNumber = record(service, *request);
        const EngineReply reply = fakeEngineAnswer(script_, service, *request);
        if (wipe_ && reply.status == ReplyStatus::ok && request->selector == platform::kWipeFiles.selector)
            for (const std::string& path : std::get<std::vector<std::string>>(request->arguments[0]))
                wipePath(path);
        for (const ScriptedCall& drop : script_.drops)
            if (drop.matches(request->selector, callNumber))
                return dropMidReply(connection, reply, request->oneway);
        for (const ScriptedCall& delay : script_.delays)
            if (delay.matches(request->selector, callNumber) && !pause(delay.delaySeconds, stopFd))
                return;
        if (!request->oneway && !platform::sendReply(connection.get(), reply, stopFd))
            return;
    }
}

unsigned FakeEngine::record(EngineService service, const EngineRequest& request)
{
    std::lock_guard lock(mutex_);
    if (!recordPath_.empty()) {
        const std::string line = formatRecordedCall(service, request);
        const int fd = ::open(recordPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        for (std::size_t done = 0; fd >= 0 && done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (fd >= 0)
            ::close(fd);
    }
    return ++callCounts_[request.selector];
}

bool FakeEngine::start(std::string& error)
{
    if (!registerServices(error))
        return false;
    stopEvent_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stopEvent_) {
        error = "eventfd failed";
        return false;
    }
    serving_ = std::thread(&FakeEngine::serve, this, stopEvent_.get());
    return true;
}

void FakeEngine::stop()
{
    if (!serving_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    serving_.join();
    control_.reset();
    disk_.reset();
}

} // namespace qeltest
