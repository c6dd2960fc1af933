// One accepted connection: its client socket, the socket to the real server
// (none when that could not be reached), the proxy context that runs on its
// thread, what the session told the host (a login), the idle schedule, and
// the stop that shutdown sends it from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QELproxy.h"
#include "qelhost/channel.h"
#include "qelhost/host_config.h"
#include "qelhost/host_log.h"
#include "qelhost/im_policy.h"
#include "qelhost/record_clock.h"
#include "qelhost/secure_buffer.h"
#include "qelhost/tls_contexts.h"

namespace qelhost {

class ConnectionSlots;
class IMAPCacheStore;
class PeerConnections;

enum class Side { Client, Server };

struct ConnectionSettings {
    std::string serviceName = "Debug"; // for log lines
    std::chrono::milliseconds ioTimeout{300000};
    // Mail listeners: a read waits until its record's deadline
    // (record_clock.h) rather than io-timeout from the read's start.
    bool recordDeadlines = false;
    u32 minDataRate = 0; // bytes a second; 0: no rate rule
    // The budget whose stress mark shortens reads from clients to
    // stressIoTimeout; none: no stress rule.
    const ConnectionSlots* slots = nullptr;
    std::chrono::milliseconds stressIoTimeout{10000};
    const SecureBuffer* cookie = nullptr; // none unless a cookie file is configured
    const ListenerTls* tls = nullptr;     // the listener's TLS contexts (shared)
    bool gateway = false;                 // the listener's `gateway`
    std::string cacheAccount;             // the listener's `cache-account` (IMAP)
    // The cache server name the IMAP sessions use ("" for none) and the
    // store that keeps the cache's records (none: not persisted).
    std::string cacheServer;
    IMAPCacheStore* cacheStore = nullptr;
    const SecureBuffer* passphrase = nullptr; // none unless a passphrase file is configured
    const ImPolicyStore* im = nullptr;        // the IM answers' snapshot (OSCAR)
    const IncomingPolicy* incoming = nullptr; // what downloaded mail goes through
    // SMTP listeners only: the rules sent mail goes through (the process-
    // message event is then an SMTP transaction's).
    const std::vector<OutgoingRule>* outgoing = nullptr;
    // IMAP listeners only: the [stored] policy (none without the section).
    const StoredPolicy* stored = nullptr;
    QELKeyDB* keys = nullptr;                 // the shared key database (the runtime's)
    // OSCAR only: the listeners and joined connections of direct proposals.
    PeerConnections* peers = nullptr;
};

// Makes the channel that takes a side's socket over.
using ChannelWrap = std::function<std::unique_ptr<Channel>(UniqueFd socket)>;

class Connection {
public:
    Connection(u64 number, ConnectionSettings settings, UniqueFd client);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    u64 number() const { return number_; }
    const ConnectionSettings& settings() const { return settings_; }
    std::string source() const; // "SERVICE #N"

    // The real server's socket; an invalid one leaves the server side closed.
    void setServer(UniqueFd server);
    // The client's socket, for a connection that qelhost opened toward the
    // client (a peer joined to it).
    void setClient(UniqueFd client);
    // Null for a server side that is closed.
    Channel* channel(Side side);
    // Takes a side over with another channel on the same socket (TLS): the
    // new channel, or null for a side that is closed.
    Channel* upgradeChannel(Side side, const ChannelWrap& wrap);

    // TLS with the server is up and its certificate and name were verified.
    void noteServerVerified() { serverVerified_ = true; }
    bool serverVerified() const { return serverVerified_; }

    void setContext(QELProxyContextRef context) { context_ = context; }
    QELProxyContextRef context() const { return context_; }

    void noteLogin() { loginSeen_ = true; }
    bool loginSeen() const { return loginSeen_; }
    // The account of the login whose IMAP session keeps cache secrets
    // through this connection ("" before one); its own thread only.
    void noteCacheAccount(std::string key) { cacheAccount_ = std::move(key); }
    const std::string& cacheAccount() const { return cacheAccount_; }

    // The side an IM poll answers when both have input: the one not
    // answered last time, so that neither starves.
    Side takeTurn(bool clientReady, bool serverReady)
    {
        Side side = clientReady && serverReady ? (lastPolled_ == Side::Client ? Side::Server
                                                                              : Side::Client)
                                               : (clientReady ? Side::Client : Side::Server);
        lastPolled_ = side;
        return side;
    }

    // QELProxyIdle when the time it gave last has come, or at the start of a
    // wait (called while the connection waits on the server side: a slow
    // server's client gets store-and-proxy's early answer then).
    void runIdleIfDue(bool waitStarts = false);

    // From another thread: stop at once; shuts both sockets down so that a
    // wait on them returns. Safe until and after the sides are closed.
    void requestStop();
    bool stopping() const { return stopping_.load(); }
    // Closes both sides (the connection's own thread, at its end).
    void closeSides();

    void log(LogLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // The clock of the record being read from a side (the connection's own
    // thread only).
    RecordClock& record(Side side) { return side == Side::Client ? clientRecord_ : serverRecord_; }

private:
    const u64 number_;
    const ConnectionSettings settings_;
    std::mutex sidesMutex_; // channel replacement and closing against requestStop
    std::unique_ptr<Channel> client_;
    std::unique_ptr<Channel> server_;
    bool closed_ = false;
    std::atomic<bool> stopping_{false};
    QELProxyContextRef context_ = nullptr;
    bool loginSeen_ = false;
    std::string cacheAccount_;
    bool serverVerified_ = false;
    Side lastPolled_ = Side::Server;
    u32 idleNext_ = 0; // SDK time; 0x7fffffff: no idle work
    RecordClock clientRecord_;
    RecordClock serverRecord_;
};

} // namespace qelhost
