// The per-user folder that holds the engine's sockets: $XDG_RUNTIME_DIR when
// set (an absolute path), else "qel-<uid>" in the system temporary folder,
// created with mode 0700 when missing. Only a folder that is the user's own
// is used: a directory (not a symbolic link), owned by getuid(), with no
// group or other permission bits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder, checked; none when it fails the check or cannot be made.
std::optional<std::string> engineRuntimeFolder();
// True when `folder` passes the check (lstat, never following a link).
bool isPrivateFolder(const std::string& folder);
// The socket path for a registered name in the checked folder; none when the
// folder fails, the name is not a plain file name, or the path is longer
// than a Unix socket address holds.
std::optional<std::string> engineSocketPath(std::string_view registeredName);

} // namespace platform
