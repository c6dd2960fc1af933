// For tests of qelhost's handler: the library started once per program
// (SIGPIPE ignored, as qelhost does), the log captured, and a Connection
// whose two sides are loopback TCP connections with the peer ends in the
// test's hands.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "QELsdk.h"
#include "qelhost/connection.h"
#include "integration/kit/loopback.h"

namespace qelhost {
class PeerConnections;
}

namespace qelhosttest {

using namespace qelkit;

// Captures qelhost's log (every level) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    u8 level_;
};

struct ConnectionOptions {
    std::chrono::milliseconds ioTimeout = 2000ms;
    bool serverReachable = true;
    const qelhost::SecureBuffer* cookie = nullptr;
    const qelhost::ListenerTls* tls = nullptr;
    bool gateway = false;
    std::string cacheAccount = {};
    const qelhost::SecureBuffer* passphrase = nullptr;
    const qelhost::ImPolicyStore* im = nullptr;
    qelhost::PeerConnections* peers = nullptr;
    const qelhost::StoredPolicy* stored = nullptr;
    QELKeyDB* keys = nullptr;
    const qelhost::IncomingPolicy* incoming = nullptr;
};

// A connection (number 7, service name "Test") on the client socket
// `client`, with no server side yet.
std::unique_ptr<qelhost::Connection> MakeConnection(UniqueFd client,
                                                    const ConnectionOptions& options = {});

// A connection with client and server sides over loopback; `client` and
// `server` are the peers' ends.
struct LoopbackConnection {
    explicit LoopbackConnection(const ConnectionOptions& options = {});
    std::unique_ptr<qelhost::Connection> connection;
    UniqueFd client;
    UniqueFd server;
    int sideFd(qelhost::Side side) { return connection->channel(side)->fd(); }
};

// The program's SDK context (the library is started for the whole program).
QELContext* TestSdkContext();

} // namespace qelhosttest
