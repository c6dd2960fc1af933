// The TLS contexts of a listener, made once at start and shared by its
// connection threads: a client context toward its server (peer and name
// verification always on, the trust store of tls-server-ca or the system's)
// and a server context toward mail clients (tls-cert and tls-key). Both
// refuse protocols older than TLS 1.2 and never read ahead.
#pragma once

#include <string>
#include <vector>

#include "qelhost/host_config.h"
#include "qelhost/tls_errors.h"

namespace qelhost {

struct ListenerTls {
    SslCtxPtr toServer;     // none when tls-server is never
    SslCtxPtr toClient;     // none when tls-client is never
    std::string serverName; // the name the server's certificate must carry
};

// Reads the listener's TLS files under the permission rules and makes the
// contexts its modes need. Each failure is appended to `errors` as
// "FILE:LINE: key: PATH: reason".
ListenerTls MakeListenerTls(const HostConfig& config, const ListenerConfig& listener,
                            std::vector<std::string>& errors);

} // namespace qelhost
