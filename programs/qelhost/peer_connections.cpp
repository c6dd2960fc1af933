// Peer listeners, their threads, and joining an accepted connection to the
// other end through a row-4443 context.
#include "qelhost/peer_connections.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <vector>

#include "qelhost/config_values.h"
#include "qelhost/host_server.h"
#include "qelhost/listener_socket.h"

namespace qelhost {
namespace {

constexpr const char* kSource = "OSCARDC";
constexpr u32 kLoopback = 0x7F000001;

void sWake(int fd)
{
    const u64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

int sMsUntil(std::optional<SteadyClock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - SteadyClock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

// "a.b.c.d" of a host-order address.
std::string sAddressText(u32 address)
{
    std::string text = FormatEndpoint(address, 0);
    text.resize(text.rfind(':'));
    return text;
}

const char* sWaitEndText(PeerConnections::WaitEnd end)
{
    switch (end) {
    case PeerConnections::WaitEnd::Cancelled: return "the proposal was cancelled";
    case PeerConnections::WaitEnd::Stopped: return "qelhost stops";
    case PeerConnections::WaitEnd::TimedOut: return "no connection came within io-timeout";
    default: return "accept failed";
    }
}

} // namespace

PeerConnections::PeerConnections(ConnectionSlots& slots, RunEnvironment environment,
                                 ConnectionSettings settings)
    : slots_(slots), environment_(environment), settings_(std::move(settings))
{
}

PeerConnections::~PeerConnections()
{
    stopAndJoin();
}

template <typename Body>
bool PeerConnections::startWorker(Body body, const ProposalCookie* cookie)
{
    std::lock_guard lock(mutex_);
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (stopping_ || !wake.valid())
        return false;
    Worker& worker = workers_.emplace_back();
    worker.wake = std::move(wake);
    // Registered before the thread runs, which takes it out again when its
    // wait ends.
    if (cookie != nullptr)
        waiting_[*cookie] = &worker;
    try {
        worker.thread = std::thread([&worker, body = std::move(body)]() mutable {
            body(worker);
            worker.done.store(true);
        });
    } catch (const std::system_error& error) {
        HostLogf(LogLevel::Critical, kSource, "no thread for a peer listener: %s", error.what());
        if (cookie != nullptr)
            waiting_.erase(*cookie);
        workers_.pop_back();
        return false;
    }
    return true;
}

u16 PeerConnections::listenForProposal(const ProposalCookie& cookie, u32 address,
                                       u16 clientPort, std::string& error)
{
    reap();
    cancelProposal(cookie);
    if (address == 0) {
        // No address of the client's: a listener on every interface would
        // be reachable from anywhere.
        error = "the proposal names no address";
        return 0;
    }
    int reason = 0;
    UniqueFd listener = ListenOnAddress(address, 0, reason);
    const u16 port = listener.valid() ? LocalPort(listener.get()) : 0;
    if (port == 0) {
        error = "cannot listen on " + sAddressText(address) + ": " +
                std::strerror(reason != 0 ? reason : errno);
        return 0;
    }
    auto body = [this, cookie, address, clientPort,
                 socket = std::make_shared<UniqueFd>(std::move(listener))](Worker& worker) {
        serveProposal(worker, std::move(*socket), cookie, address, clientPort);
    };
    if (!startWorker(std::move(body), &cookie)) {
        error = "qelhost is stopping";
        return 0;
    }
    return port;
}

bool PeerConnections::cancelProposal(const ProposalCookie& cookie)
{
    std::lock_guard lock(mutex_);
    const auto found = waiting_.find(cookie);
    if (found == waiting_.end())
        return false;
    found->second->cancelled.store(true);
    sWake(found->second->wake.get());
    waiting_.erase(found);
    return true;
}

bool PeerConnections::listenRendezvous(u16 port, std::string& error)
{
    int reason = 0;
    UniqueFd listener = ListenOnAddress(kLoopback, port, reason);
    if (!listener.valid()) {
        error = "rendezvous-port: cannot listen on " + FormatEndpoint(kLoopback, port) + ": " +
                std::strerror(reason);
        return false;
    }
    auto body = [this, socket = std::make_shared<UniqueFd>(std::move(listener))](Worker& worker) {
        serveRendezvous(worker, std::move(*socket));
    };
    if (!startWorker(std::move(body))) {
        error = "rendezvous-port: no thread for the listener";
        return false;
    }
    HostLogf(LogLevel::Standard, kSource, "rendezvous port listens on %s",
             FormatEndpoint(kLoopback, port).c_str());
    return true;
}

void PeerConnections::noteRendezvousPeer(u32 address, u16 port)
{
    std::lock_guard lock(mutex_);
    rendezvousPeer_ = Target{address, port, Side::Server};
}

UniqueFd PeerConnections::waitForConnection(Worker& worker, int listener,
                                            std::optional<SteadyClock::time_point> deadline,
                                            WaitEnd& end)
{
    for (;;) {
        pollfd entries[2] = {{listener, POLLIN, 0}, {worker.wake.get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, sMsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (entries[1].revents != 0) {
            end = worker.cancelled.load() ? WaitEnd::Cancelled : WaitEnd::Stopped;
            return UniqueFd();
        }
        end = ready == 0 ? WaitEnd::TimedOut : WaitEnd::Failed;
        if (ready <= 0)
            return UniqueFd();
        UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (accepted.valid()) {
            end = WaitEnd::Accepted;
            return accepted;
        }
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
            return UniqueFd();
    }
}

void PeerConnections::serveProposal(Worker& worker, UniqueFd listener,
                                    const ProposalCookie& cookie, u32 address, u16 clientPort)
{
    const std::string where = FormatEndpoint(address, LocalPort(listener.get()));
    WaitEnd end = WaitEnd::Failed;
    UniqueFd accepted = waitForConnection(worker, listener.get(),
                                          SteadyClock::now() + settings_.ioTimeout, end);
    listener.reset(); // one connection per proposal
    {
        std::lock_guard lock(mutex_);
        const auto found = waiting_.find(cookie);
        if (found != waiting_.end() && found->second == &worker)
            waiting_.erase(found);
    }
    if (end != WaitEnd::Accepted) {
        HostLogf(LogLevel::Standard, kSource, "listener %s for a proposal of the client closed: %s",
                 where.c_str(), sWaitEndText(end));
        return;
    }
    HostLogf(LogLevel::Standard, kSource, "listener %s: the peer %s is joined to the client at %s",
             where.c_str(), PeerOf(accepted.get()).c_str(),
             FormatEndpoint(address, clientPort).c_str());
    runJoined(worker, std::move(accepted), {address, clientPort, Side::Client});
}

void PeerConnections::serveRendezvous(Worker& worker, UniqueFd listener)
{
    for (;;) {
        reap();
        WaitEnd end = WaitEnd::Failed;
        UniqueFd accepted = waitForConnection(worker, listener.get(), std::nullopt, end);
        if (end == WaitEnd::Failed) {
            // Out of descriptors: the connection stays queued; do not spin.
            HostLogf(LogLevel::Critical, kSource, "rendezvous port: accept failed: %s",
                     std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (end != WaitEnd::Accepted)
            return;
        std::optional<Target> peer;
        {
            std::lock_guard lock(mutex_);
            peer = rendezvousPeer_;
        }
        if (!peer || peer->address == 0 || peer->port == 0) {
            HostLogf(LogLevel::Standard, kSource,
                     "rendezvous port: connection from %s closed: no rendezvous address was "
                     "reported",
                     PeerOf(accepted.get()).c_str());
            continue;
        }
        HostLogf(LogLevel::Standard, kSource, "rendezvous port: %s is joined to the peer at %s",
                 PeerOf(accepted.get()).c_str(), FormatEndpoint(peer->address, peer->port).c_str());
        auto body = [this, target = *peer,
                     socket = std::make_shared<UniqueFd>(std::move(accepted))](Worker& joined) {
            runJoined(joined, std::move(*socket), target);
        };
        if (!startWorker(std::move(body)))
            return;
    }
}

bool PeerConnections::publish(Worker& worker, Connection* connection)
{
    std::lock_guard lock(mutex_);
    if (connection != nullptr && stopping_)
        return false;
    worker.connection = connection;
    return true;
}

void PeerConnections::runJoined(Worker& worker, UniqueFd accepted, const Target& target)
{
    if (!slots_.take()) {
        HostLogf(LogLevel::Standard, kSource,
                 "connection from %s closed at once: %u connections are open (max-connections)",
                 PeerOf(accepted.get()).c_str(), slots_.max());
        return;
    }
    const bool toClient = target.side == Side::Client;
    Connection connection(nextNumber_.fetch_add(1), settings_,
                          toClient ? UniqueFd() : std::move(accepted));
    if (toClient)
        connection.setServer(std::move(accepted));
    if (publish(worker, &connection)) {
        joined_.fetch_add(1);
        UniqueFd other;
        if (const int error = ConnectWithin(connection, target.address, target.port, other)) {
            connection.log(LogLevel::Standard, "cannot reach the %s at %s: %s",
                           toClient ? "client" : "peer",
                           FormatEndpoint(target.address, target.port).c_str(),
                           std::strerror(error));
        } else {
            connection.log(LogLevel::Standard, "joined to the %s at %s",
                           toClient ? "client" : "peer",
                           FormatEndpoint(target.address, target.port).c_str());
            if (toClient)
                connection.setClient(std::move(other));
            else
                connection.setServer(std::move(other));
            RunPeerConnection(connection, environment_);
        }
        publish(worker, nullptr);
        joined_.fetch_sub(1);
    }
    connection.closeSides();
    slots_.release();
}

void PeerConnections::reap()
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (it->done.load())
                finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : finished)
        worker.thread.join();
}

void PeerConnections::stopAccepting()
{
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
    for (Worker& worker : workers_)
        sWake(worker.wake.get());
}

void PeerConnections::stopAndJoin()
{
    stopAccepting();
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        for (Worker& worker : workers_)
            if (worker.connection != nullptr)
                worker.connection->requestStop();
        all.splice(all.end(), workers_);
    }
    for (Worker& worker : all)
        if (worker.thread.joinable())
            worker.thread.join();
}

} // namespace qelhost
