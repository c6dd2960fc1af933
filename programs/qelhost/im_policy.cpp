// Building the IM snapshot and swapping it on SIGHUP.
#include "qelhost/im_policy.h"

#include "qelhost/config_parser.h"
#include "qelhost/host_log.h"
#include "qelhost/key_queries.h"

namespace qelhost {

std::shared_ptr<const ImPolicy> MakeImPolicy(const HostConfig& config, QELKeyDB* db,
                                             std::vector<std::string>& errors)
{
    auto policy = std::make_shared<ImPolicy>();
    policy->flags = config.im.flags;
    const size_t before = errors.size();
    for (const ImUserConfig& user : config.im.users) {
        bool secret = false;
        QELKeyDBObj* key = FindOpenPGPKey(db, user.key, secret);
        if (key == nullptr || !secret) {
            errors.push_back(config.file + ":" + std::to_string(user.keyLine) + ": key: " +
                             (key == nullptr ? "no OpenPGP key in [keys] has the fingerprint "
                                             : "the key in [keys] has no secret part: ") +
                             user.key);
            continue;
        }
        policy->users[user.normal] = {user.name, key, user.email};
    }
    if (errors.size() != before)
        return nullptr;
    return policy;
}

std::shared_ptr<const ImPolicy> ImPolicyStore::current() const
{
    std::lock_guard lock(mutex_);
    return policy_;
}

void ImPolicyStore::replace(std::shared_ptr<const ImPolicy> policy)
{
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
}

void ReloadImPolicy(const std::string& file, QELKeyDB* db, ImPolicyStore& store)
{
    std::vector<std::string> errors;
    std::optional<HostConfig> config = LoadConfig(file, errors);
    std::shared_ptr<const ImPolicy> policy;
    if (config && errors.empty())
        policy = MakeImPolicy(*config, db, errors);
    if (policy == nullptr) {
        for (const std::string& error : errors)
            HostLogf(LogLevel::Critical, "qelhost", "SIGHUP: %s", error.c_str());
        HostLog(LogLevel::Critical, "qelhost", "SIGHUP: the [im] settings stay as they were");
        return;
    }
    store.replace(policy);
    HostLogf(LogLevel::Standard, "qelhost",
             "SIGHUP: [im] and [im-user] re-read: flags 0x%X, %zu screen names", policy->flags,
             policy->users.size());
}

} // namespace qelhost
