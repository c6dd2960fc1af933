// The process table: the kernel's view (command names of at most 15
// characters, real user ids) and the launched applications (full program
// names and paths), each entry with a handle opened when it was read.
#pragma once

#include "platform/processes/process_handle.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct KernelProcess {
    pid_t pid = 0;
    std::string command; // the kernel's command name
    uid_t uid = 0;       // real user id
    ProcessHandle handle;
};

struct LaunchedApplication {
    std::string name; // the program file's name
    pid_t pid = 0;
    std::string path; // the program file; empty when it cannot be read
    ProcessHandle handle;
};

// Why the kernel table could not be read; the entries are then empty.
enum class ProcessTableFailure {
    none,
    listingSize, // the table cannot be opened
    allocate,    // no memory for the table
    read,        // reading it failed
};

struct KernelProcessList {
    std::vector<KernelProcess> entries;
    ProcessTableFailure failure = ProcessTableFailure::none;
};

// Zombies and processes that end during the walk are never listed: they run
// nothing.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    virtual KernelProcessList kernelProcesses() = 0;
    virtual std::vector<LaunchedApplication> launchedApplications() = 0;
    // The login name of a user id; none when the system does not know it.
    virtual std::optional<std::string> userName(uid_t uid) = 0;
    // The real user id of the calling program.
    virtual uid_t currentUserId() = 0;
};

// The table read from /proc. A launched application's name is the file name
// of /proc/<pid>/exe (without " (deleted)"), or of argv[0] when the link
// cannot be read (another user's process without privileges).
class LinuxProcessTable final : public ProcessTable {
public:
    KernelProcessList kernelProcesses() override;
    std::vector<LaunchedApplication> launchedApplications() override;
    std::optional<std::string> userName(uid_t uid) override;
    uid_t currentUserId() override;
};

} // namespace platform
