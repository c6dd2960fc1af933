// Administrator rights on Linux: root itself, sudo or pkexec.
#include "platform/auth/authorizer.h"

#include <unistd.h>

namespace platform {
namespace {

constexpr const char* kSudo = "/usr/bin/sudo";
constexpr const char* kPkexec = "/usr/bin/pkexec";

bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

AuthorizationResult granted(PrivilegeMethod method, const std::string& toolPath)
{
    return {AuthorizationToken{method, kAuthorizationRightAdmin, toolPath}, 0};
}

AuthorizationResult refused(int status)
{
    return {std::nullopt, status};
}

} // namespace

AuthorizationResult SystemAuthorizer::acquire(uint32_t flags, const std::string& toolPath)
{
    if (::geteuid() == 0)
        return granted(PrivilegeMethod::direct, toolPath);
    if ((flags & kAuthorizationFlagInteractionAllowed) == 0) {
        if (!executable(kSudo))
            return refused(kAuthorizationInteractionNotAllowed);
        const auto probe = spawnTool(kSudo, {kSudo, "-n", "true"});
        if (!probe || waitForExitStatus(*probe) != 0)
            return refused(kAuthorizationInteractionNotAllowed);
        return granted(PrivilegeMethod::sudoNonInteractive, toolPath);
    }
    // A person must be there to answer.
    if (!::isatty(STDIN_FILENO))
        return refused(kAuthorizationInteractionNotAllowed);
    if (executable(kPkexec))
        return granted(PrivilegeMethod::pkexec, toolPath);
    if (executable(kSudo))
        return granted(PrivilegeMethod::sudo, toolPath);
    return refused(kAuthorizationDenied);
}

std::optional<pid_t> SystemAuthorizer::executeWithPrivileges(const AuthorizationToken& token, const std::string& path,
                                                             const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv;
    std::string program = path;
    switch (token.method) {
    case PrivilegeMethod::direct:
        break;
    case PrivilegeMethod::sudoNonInteractive:
        program = kSudo;
        argv = {kSudo, "-n", "--"};
        break;
    case PrivilegeMethod::sudo:
        program = kSudo;
        argv = {kSudo, "--"};
        break;
    case PrivilegeMethod::pkexec:
        program = kPkexec;
        argv = {kPkexec};
        break;
    }
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawnTool(program, argv);
}

void SystemAuthorizer::release(AuthorizationToken& token)
{
    token.right.clear();
    token.toolPath.clear();
}

} // namespace platform
