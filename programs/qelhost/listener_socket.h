// A listening TCP socket on a listener's IPv4 address.
#pragma once

#include <string>

#include "qelhost/host_config.h"
#include "qelhost/unique_fd.h"

namespace qelhost {

// A non-blocking listening socket, or an invalid one with the reason
// ("listener NAME: cannot listen on A:P: OS reason") in `error`.
UniqueFd BindListener(const ListenerConfig& listener, std::string& error);

} // namespace qelhost
