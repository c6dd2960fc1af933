// The accept loop: one thread per accepted connection up to max-connections
// (a connection beyond it gets its protocol's refusal, is closed and
// logged), finished threads
// joined as it goes. When the stop descriptor becomes readable (a signal) it
// stops accepting, gives live connections the shutdown grace to end, then
// shuts their sockets down and joins every thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "qelhost/connection_run.h"
#include "qelhost/connection_slots.h"
#include "qelhost/overload_refusal.h"
#include "qelhost/peer_connections.h"
#include "qelhost/unique_fd.h"

namespace qelhost {

class HostServer {
public:
    // `tls` holds the TLS contexts of config's listeners, in their order;
    // `passphrase` is none unless a passphrase file is configured.
    HostServer(const HostConfig& config, QELContext* sdk, const SecureBuffer* cookie,
               const std::vector<ListenerTls>& tls, const SecureBuffer* passphrase,
               const ImPolicyStore* im = nullptr, QELKeyDB* keys = nullptr);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds every listener and the rendezvous port when one is set; false
    // with one message per listener that failed.
    bool bind(std::vector<std::string>& errors);
    // Serves until `stopFd` is readable; returns once every thread is joined.
    // A second readable event during the grace ends the grace at once.
    // `reload` runs (on the accept loop's thread) each time `reloadFd` is
    // readable, after it was emptied.
    void run(int stopFd, int reloadFd = -1, const std::function<void()>& reload = {});
    // Where IMAP connections keep the cache's records; none: not kept.
    void setIMAPCacheStore(IMAPCacheStore* store) { cacheStore_ = store; }

private:
    struct Bound {
        const ListenerConfig* listener;
        const ListenerTls* tls;
        UniqueFd socket;
    };
    struct Live {
        std::unique_ptr<Connection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    ConnectionSettings peerSettings() const;
    void accept(const Bound& bound);
    void refuse(const Bound& bound, UniqueFd client, const std::string& peer);
    void start(const Bound& bound, UniqueFd client, const std::string& peer);
    size_t liveCount() const; // with the joined peer connections
    void reapFinished();
    void waitForGrace(int stopFd);
    void stopAndJoin();

    const HostConfig& config_;
    RunEnvironment environment_;
    const SecureBuffer* cookie_;
    const std::vector<ListenerTls>& tls_;
    const SecureBuffer* passphrase_;
    const ImPolicyStore* im_;
    QELKeyDB* keys_;
    IMAPCacheStore* cacheStore_ = nullptr;
    std::vector<Bound> bound_;
    std::list<Live> live_; // the accept loop's thread only
    u64 nextNumber_ = 1;
    ConnectionSlots slots_; // max-connections, with the peer connections
    PeerConnections peers_; // stopped before the connections that opened them
    SocksRefusals socksRefusals_; // the accept loop's thread only
};

// The peer's "a.b.c.d:port" of an accepted socket.
std::string PeerOf(int fd);

} // namespace qelhost

