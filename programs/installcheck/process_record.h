// The record of one process that the checker found, and the keys by which
// the checker's tables name its fields.
#pragma once

#include "platform/processes/process_handle.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

inline constexpr std::string_view keyZKIProcessName = "Name";
inline constexpr std::string_view keyZKIProcessID = "PID";
inline constexpr std::string_view keyZKIProcessUserName = "User";
inline constexpr std::string_view keyZKIProcessPath = "Path";
// Defined for the record's format; no field carries them.
inline constexpr std::string_view keyZKIProcessFilePaths = "ProcessFilePaths";
inline constexpr std::string_view keyZKIProcessUserID = "UID";

struct ProcessRecord {
    std::string name;                // keyZKIProcessName
    pid_t pid = 0;                   // keyZKIProcessID
    std::optional<std::string> user; // keyZKIProcessUserName: only another user's process
    std::optional<std::string> path; // keyZKIProcessPath: only a launched application
    platform::ProcessHandle handle;  // what the record's process is signalled through
};
