// The test double of the authorizer.
#include "platform/auth/authorizer.h"

namespace platform {

AuthorizationResult ScriptedAuthorizer::acquire(uint32_t flags, const std::string& toolPath)
{
    requests.push_back({flags, toolPath});
    if (!grantedFlags.contains(flags))
        return {std::nullopt, refusal};
    return {AuthorizationToken{PrivilegeMethod::direct, kAuthorizationRightAdmin, toolPath}, 0};
}

std::optional<pid_t> ScriptedAuthorizer::executeWithPrivileges(const AuthorizationToken& /*token*/,
                                                               const std::string& path,
                                                               const std::vector<std::string>& arguments)
{
    starts.push_back({path, arguments});
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawnTool(path, argv);
}

void ScriptedAuthorizer::release(AuthorizationToken& token)
{
    ++releases;
    token.right.clear();
}

} // namespace platform
