// Readers of the per-process files under /proc, each bounded in size.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace platform::proc {

// The file's bytes, at most `limit` of them; none when it cannot be read.
std::optional<std::string> readFile(const std::string& path, size_t limit);
// The state letter of /proc/<pid>/stat, read after the last ')' because the
// command name before it may hold one.
std::optional<char> stateOf(pid_t pid);
// The command name of /proc/<pid>/comm without its line end.
std::optional<std::string> commandOf(pid_t pid);
// The real user id: the first field of the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> realUidOf(pid_t pid);
// The target of /proc/<pid>/exe without a " (deleted)" suffix.
std::optional<std::string> executableOf(pid_t pid);
// argv[0] of /proc/<pid>/cmdline; none when it is empty.
std::optional<std::string> firstArgumentOf(pid_t pid);
// The part of a path after its last '/'.
std::string fileNameOf(const std::string& path);
// A directory entry's name as a process id, or 0 when it is not one.
pid_t pidOfEntry(const char* name);

} // namespace platform::proc
