// The OSCAR listener's door: the SOCKS5 subset of RFC 1928 that chat
// clients use to name where each connection goes. No authentication
// (method 0 only), CONNECT only, IPv4 addresses and domain names (a name
// resolved once, to its first IPv4 address, off the connection's thread).
// The whole handshake, the lookup included, is bounded by io-timeout and
// reads exactly its own bytes, so that what the client sends next is the
// proxy's to read.
#pragma once

#include <optional>

#include "qelhost/connection.h"
#include "qelhost/host_config.h"

namespace qelhost {

// Reply codes of RFC 1928.
enum class SocksReply : u8 {
    Succeeded = 0x00,
    Failure = 0x01,
    HostUnreachable = 0x04,
    Refused = 0x05,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

// Runs the handshake on the client side. On success the destination is
// connected as the server side, the success reply is sent and the
// destination returned; otherwise the client got the failure reply (or
// nothing, when it broke off) and nothing more is to be done.
std::optional<Endpoint> OpenSocksDoor(Connection& connection);

} // namespace qelhost
