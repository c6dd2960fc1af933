// The user id of the process at the other end of a Unix socket, as the
// kernel recorded it when that process connected or listened.
#pragma once

#include <optional>
#include <sys/types.h>

namespace platform {

std::optional<uid_t> peerUserId(int socket);
// True when the peer is a process of this user (getuid()).
bool peerIsSameUser(int socket);

} // namespace platform
