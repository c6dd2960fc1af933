// Relaying a stream the proxy does not know: after the OSCAR routine passed
// the first bytes of an unrecognised stream on and stopped, the rest goes
// through unchanged in both directions.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

struct RelayCounts {
    u64 toServer = 0;
    u64 toClient = 0;
};

// Until either side closes or fails, the connection is stopped, or nothing
// moves for io-timeout.
RelayCounts RelayUnchanged(Connection& connection);

} // namespace qelhost
