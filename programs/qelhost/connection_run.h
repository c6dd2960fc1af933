// What a connection's thread does: connect to the real server (bounded by
// io-timeout; when that fails the context still runs with the server side
// closed, so the client gets the protocol's own "not available" reply),
// make the proxy context, set the listener's options, filter the stream,
// free the context and close both sockets.
#pragma once

#include "qelhost/connection.h"
#include "qelhost/host_config.h"

namespace qelhost {

struct RunEnvironment {
    QELContext* sdk = nullptr;
    u8 logLevel = 2;
};

void RunConnection(Connection& connection, const ListenerConfig& listener,
                   const RunEnvironment& environment);

// The listener's mail connection options on a mail context.
QELError ApplyMailOptions(QELProxyContextRef context, const ListenerConfig& listener);

// A connected socket to `server`, or an invalid one (the reason logged).
UniqueFd ConnectToServer(Connection& connection, const Endpoint& server);

} // namespace qelhost
