// Administrator rights for running one tool: asked for with flags (without
// or with a person's interaction), used to start the tool, then given back.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Flags of a request.
inline constexpr uint32_t kAuthorizationFlagInteractionAllowed = 1;
inline constexpr uint32_t kAuthorizationFlagExtendRights = 2;
inline constexpr uint32_t kAuthorizationFlagPreAuthorize = 16;
// Failure statuses.
inline constexpr int kAuthorizationDenied = -60005;
inline constexpr int kAuthorizationInteractionNotAllowed = -60007;
inline constexpr int kAuthorizationToolExecuteFailure = -60031;
// The right asked for, with the tool's path as its value.
inline constexpr const char* kAuthorizationRightAdmin = "system.privilege.admin";

// How granted rights start a tool.
enum class PrivilegeMethod { direct, sudoNonInteractive, sudo, pkexec };

struct AuthorizationToken {
    PrivilegeMethod method = PrivilegeMethod::direct;
    std::string right;    // kAuthorizationRightAdmin
    std::string toolPath; // the right's value
};

struct AuthorizationResult {
    std::optional<AuthorizationToken> token; // none: refused
    int status = 0;                          // 0, or why it was refused
};

class Authorizer {
public:
    virtual ~Authorizer() = default;
    virtual AuthorizationResult acquire(uint32_t flags, const std::string& toolPath) = 0;
    // Starts the tool with the rights; the child's id, or none.
    virtual std::optional<pid_t> executeWithPrivileges(const AuthorizationToken& token, const std::string& path,
                                                       const std::vector<std::string>& arguments) = 0;
    // Gives the rights back (destroys them).
    virtual void release(AuthorizationToken& token) = 0;
};

// Root: every request granted and the tool started directly. Otherwise,
// without interaction only when "sudo -n true" succeeds (then sudo -n);
// with interaction only on a terminal, through pkexec when installed, else
// sudo. Tools start with PATH=/usr/sbin:/usr/bin:/sbin:/bin as their whole
// environment and the caller's standard descriptors.
class SystemAuthorizer final : public Authorizer {
public:
    AuthorizationResult acquire(uint32_t flags, const std::string& toolPath) override;
    std::optional<pid_t> executeWithPrivileges(const AuthorizationToken& token, const std::string& path,
                                               const std::vector<std::string>& arguments) override;
    void release(AuthorizationToken& token) override;
};

// A test double: grants the flags it is told to, records every request and
// start, and runs the tool without privileges (as the caller).
class ScriptedAuthorizer final : public Authorizer {
public:
    struct Request {
        uint32_t flags;
        std::string toolPath;
    };
    struct Start {
        std::string path;
        std::vector<std::string> arguments;
    };

    AuthorizationResult acquire(uint32_t flags, const std::string& toolPath) override;
    std::optional<pid_t> executeWithPrivileges(const AuthorizationToken& token, const std::string& path,
                                               const std::vector<std::string>& arguments) override;
    void release(AuthorizationToken& token) override;

    std::set<uint32_t> grantedFlags;
    int refusal = kAuthorizationDenied;
    std::vector<Request> requests;
    std::vector<Start> starts;
    int releases = 0;
};

// Starts `path` with `arguments` under the reduced environment; none when
// it cannot start.
std::optional<pid_t> spawnTool(const std::string& path, const std::vector<std::string>& argv);
// Waits for a child: its exit status, 128 + the signal that ended it, or
// -1 when it cannot be waited for.
int waitForExitStatus(pid_t pid);

} // namespace platform
