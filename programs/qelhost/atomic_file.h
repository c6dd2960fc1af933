// Whole-file replacement for qelhost's state files: a reader sees the old
// text or the new one, never a mix.
#pragma once

#include <string>
#include <string_view>

namespace qelhost {

// Writes all of `bytes`, going on after EINTR; false on any other failure.
bool WriteAll(int fd, std::string_view bytes);

// Writes `bytes` to "PATH.new" (mode 0600, made fresh: never through a link
// left in its place), syncs it, renames it over `path` and syncs the
// folder. False with the reason in `error`; the temporary is then removed.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

} // namespace qelhost
