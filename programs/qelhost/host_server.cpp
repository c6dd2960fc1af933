// Accepting, the connection threads and shutdown.
#include "qelhost/host_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "qelhost/config_values.h"
#include "qelhost/imap_cache_store.h"
#include "qelhost/listener_socket.h"

namespace qelhost {
namespace {

constexpr int kReapIntervalMs = 1000;
constexpr int kGracePollMs = 100;
// While refused door connections wait for their SOCKS5 exchange.
constexpr int kRefusalPollMs = 200;
// The longest a refused door connection may take for its exchange.
constexpr auto kRefusalBudget = std::chrono::seconds(5);

// Empties the stop descriptor (a signalfd or a pipe); whether it was readable.
bool sDrain(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    char sink[256];
    while (::read(fd, sink, sizeof sink) > 0) {
        pollfd again{fd, POLLIN, 0};
        if (::poll(&again, 1, 0) <= 0)
            break;
    }
    return true;
}

} // namespace

std::string PeerOf(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "?";
    return FormatEndpoint(ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
}

HostServer::HostServer(const HostConfig& config, QELContext* sdk, const SecureBuffer* cookie,
                       const std::vector<ListenerTls>& tls, const SecureBuffer* passphrase,
                       const ImPolicyStore* im, QELKeyDB* keys)
    : config_(config), environment_{sdk, config.global.logLevel}, cookie_(cookie), tls_(tls),
      passphrase_(passphrase), im_(im), keys_(keys),
      slots_(config.global.maxConnections, config.global.stressIoTimeoutSeconds),
      peers_(slots_, environment_, peerSettings()),
      socksRefusals_(std::min<std::chrono::milliseconds>(
          std::chrono::seconds(config.global.ioTimeoutSeconds), kRefusalBudget))
{
}

ConnectionSettings HostServer::peerSettings() const
{
    ConnectionSettings settings;
    settings.serviceName = "OSCARDC";
    settings.ioTimeout = std::chrono::seconds(config_.global.ioTimeoutSeconds);
    settings.passphrase = passphrase_;
    settings.im = im_;
    settings.incoming = &config_.incoming;
    settings.keys = keys_;
    return settings;
}

HostServer::~HostServer()
{
    peers_.stopAndJoin();
    stopAndJoin();
}

bool HostServer::bind(std::vector<std::string>& errors)
{
    const size_t before = errors.size();
    for (size_t i = 0; i < config_.listeners.size(); ++i) {
        const ListenerConfig& listener = config_.listeners[i];
        std::string error;
        UniqueFd socket = BindListener(listener, error);
        if (!socket.valid()) {
            errors.push_back(error);
            continue;
        }
        HostLogf(LogLevel::Standard, "qelhost", "listener %s: %s on %s", listener.name.c_str(),
                 ServiceName(listener.service),
                 FormatEndpoint(listener.listen.address, listener.listen.port).c_str());
        bound_.push_back({&listener, i < tls_.size() ? &tls_[i] : nullptr, std::move(socket)});
    }
    std::string error;
    if (config_.im.rendezvousPort != 0 && !peers_.listenRendezvous(config_.im.rendezvousPort, error))
        errors.push_back(error);
    return errors.size() == before;
}

void HostServer::run(int stopFd, int reloadFd, const std::function<void()>& reload)
{
    std::vector<pollfd> entries;
    const size_t fixed = bound_.size() + 2;
    for (;;) {
        entries.clear();
        for (const Bound& bound : bound_)
            entries.push_back({bound.socket.get(), POLLIN, 0});
        entries.push_back({reloadFd, POLLIN, 0}); // a negative descriptor is not polled
        entries.push_back({stopFd, POLLIN, 0});
        socksRefusals_.addPollEntries(entries);
        const int ready = ::poll(entries.data(), entries.size(),
                                 socksRefusals_.empty() ? kReapIntervalMs : kRefusalPollMs);
        reapFinished();
        peers_.reap();
        if (ready < 0 && errno != EINTR)
            HostLogf(LogLevel::Critical, "qelhost", "poll failed: %s", std::strerror(errno));
        socksRefusals_.serve(entries.data() + fixed, ready > 0 ? entries.size() - fixed : 0);
        if (ready <= 0)
            continue;
        if (entries[fixed - 1].revents != 0) {
            sDrain(stopFd);
            break;
        }
        if (entries[bound_.size()].revents != 0 && sDrain(reloadFd) && reload)
            reload();
        for (size_t i = 0; i < bound_.size(); ++i)
            if (entries[i].revents != 0)
                accept(bound_[i]);
    }
    bound_.clear(); // no more connections
    peers_.stopAccepting();
    waitForGrace(stopFd);
    peers_.stopAndJoin();
    stopAndJoin();
    HostLog(LogLevel::Standard, "qelhost", "every connection has ended");
}

void HostServer::accept(const Bound& bound)
{
    UniqueFd client(::accept4(bound.socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.valid()) {
        const int error = errno;
        if (error == EAGAIN || error == EINTR || error == ECONNABORTED)
            return;
        HostLogf(LogLevel::Critical, "qelhost", "listener %s: accept failed: %s",
                 bound.listener->name.c_str(), std::strerror(error));
        // Out of descriptors: the connection stays queued; do not spin on it.
        if (error == EMFILE || error == ENFILE)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    }
    const std::string peer = PeerOf(client.get());
    if (!slots_.take()) {
        refuse(bound, std::move(client), peer);
        return;
    }
    start(bound, std::move(client), peer);
}

void HostServer::refuse(const Bound& bound, UniqueFd client, const std::string& peer)
{
    HostLogf(LogLevel::Standard, "qelhost",
             "listener %s: connection from %s closed at once: %u connections are open "
             "(max-connections)",
             bound.listener->name.c_str(), peer.c_str(), config_.global.maxConnections);
    if (bound.listener->service == Service::OSCAR)
        socksRefusals_.add(std::move(client));
    else
        SendOverloadLine(client.get(), bound.listener->service);
}

void HostServer::start(const Bound& bound, UniqueFd client, const std::string& peer)
{
    const ListenerConfig& listener = *bound.listener;
    ConnectionSettings settings;
    settings.serviceName = ServiceName(listener.service);
    settings.ioTimeout = std::chrono::seconds(config_.global.ioTimeoutSeconds);
    settings.recordDeadlines = listener.service == Service::SMTP ||
                               listener.service == Service::POP3 ||
                               listener.service == Service::IMAP;
    settings.minDataRate = config_.global.minDataRate;
    settings.slots = &slots_;
    settings.stressIoTimeout = std::chrono::seconds(config_.global.stressIoTimeoutSeconds);
    settings.cookie = cookie_;
    settings.tls = bound.tls;
    settings.gateway = listener.gateway;
    settings.cacheAccount = listener.cacheAccount;
    if (listener.service == Service::IMAP) {
        settings.cacheServer =
            IMAPCacheServerName(listener.cacheAccount, listener.server ? listener.server->address : 0,
                                listener.server ? listener.server->port : 0);
        settings.cacheStore = cacheStore_;
    }
    settings.passphrase = passphrase_;
    settings.im = im_;
    settings.incoming = &config_.incoming;
    settings.outgoing = listener.service == Service::SMTP ? &config_.outgoing : nullptr;
    settings.stored = listener.service == Service::IMAP && config_.stored ? &*config_.stored
                                                                          : nullptr;
    settings.keys = keys_;
    settings.peers = listener.service == Service::OSCAR ? &peers_ : nullptr;
    Live& live = live_.emplace_back();
    live.connection = std::make_unique<Connection>(nextNumber_++, settings, std::move(client));
    live.connection->log(LogLevel::Standard, "accepted from %s on listener %s", peer.c_str(),
                         listener.name.c_str());
    try {
        live.thread = std::thread([this, &live, &listener] {
            try {
                RunConnection(*live.connection, listener, environment_);
            } catch (const std::exception& error) {
                live.connection->log(LogLevel::Critical, "connection failed: %s", error.what());
                live.connection->closeSides();
            }
            slots_.release();
            live.done.store(true);
        });
    } catch (const std::system_error& error) {
        live.connection->log(LogLevel::Critical, "no thread for the connection: %s", error.what());
        live_.pop_back();
        slots_.release();
    }
}

size_t HostServer::liveCount() const
{
    size_t count = peers_.liveCount();
    for (const Live& live : live_)
        count += live.done.load() ? 0 : 1;
    return count;
}

void HostServer::reapFinished()
{
    for (auto it = live_.begin(); it != live_.end();) {
        if (!it->done.load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = live_.erase(it);
    }
}

void HostServer::waitForGrace(int stopFd)
{
    const auto grace = std::chrono::seconds(config_.global.shutdownGraceSeconds);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    HostLogf(LogLevel::Standard, "qelhost",
             "stopping: no more connections; %zu open, given up to %u s to end", liveCount(),
             config_.global.shutdownGraceSeconds);
    // Messages accepted early are still on their way while the library is
    // not safe to shut down; what is left then is bounced at the next start.
    while ((liveCount() > 0 || QELProxySMTPSafeToShutDown() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd entry{stopFd, POLLIN, 0};
        if (::poll(&entry, 1, kGracePollMs) > 0 && sDrain(stopFd)) {
            HostLog(LogLevel::Standard, "qelhost", "a second signal: not waiting any longer");
            break;
        }
    }
}

void HostServer::stopAndJoin()
{
    for (Live& live : live_)
        if (!live.done.load())
            live.connection->requestStop();
    for (Live& live : live_)
        if (live.thread.joinable())
            live.thread.join();
    live_.clear();
}

} // namespace qelhost
