// Listening TCP sockets on an IPv4 address: the listeners' and the peer
// listeners qelhost opens for direct proposals.
#pragma once

#include <string>

#include "qelhost/host_config.h"
#include "qelhost/unique_fd.h"

namespace qelhost {

// A non-blocking listening socket on address:port (host order; port 0: an
// ephemeral one), or an invalid one with the errno in `error`.
UniqueFd ListenOnAddress(u32 address, u16 port, int& error);
// The local port of a bound socket (host order), 0 when unknown.
u16 LocalPort(int fd);

// A non-blocking listening socket for a listener, or an invalid one with the reason
// ("listener NAME: cannot listen on A:P: OS reason") in `error`.
UniqueFd BindListener(const ListenerConfig& listener, std::string& error);

} // namespace qelhost
