// What a connection's thread does: connect to the real server (bounded by
// io-timeout; when that fails the context still runs with the server side
// closed, so the client gets the protocol's own "not available" reply),
// make the proxy context, set the listener's options, filter the stream,
// free the context and close both sockets. An OSCAR listener first runs its
// SOCKS5 door, which names the destination and so the service row.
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
// A peer connection that qelhost joined (both sides set): a row-4443
// context, the raw relay after the proxy's result 2.
void RunPeerConnection(Connection& connection, const RunEnvironment& environment);

// The listener's mail connection options on a mail context.
QELError ApplyMailOptions(QELProxyContextRef context, const ListenerConfig& listener);

// A connected socket to `server`, or an invalid one (the reason logged).
UniqueFd ConnectToServer(Connection& connection, const Endpoint& server);
// Connects to address:port (host order) within io-timeout: 0 with `out`
// set, or the errno of the failure.
int ConnectWithin(Connection& connection, u32 address, u16 port, UniqueFd& out);

} // namespace qelhost
