// Building the IM snapshot and swapping it on SIGHUP.
#include "qelhost/im_policy.h"

#include "qelhost/config_parser.h"
#include "qelhost/file_access.h"
#include "qelhost/host_log.h"
#include "qelhost/key_queries.h"

namespace qelhost {
namespace {

// An icon travels in a reply with a 16-bit length.
constexpr size_t kMaxIconBytes = 0xFFFF;

void sReadIcons(const HostConfig& config, ImPolicy& policy, std::vector<std::string>& errors)
{
    for (const ImIconConfig& icon : config.im.icons) {
        std::string error;
        std::string bytes;
        auto file = OpenChecked(icon.file.path, FileSecrecy::Ordinary, error);
        if (file && ReadAll(*file, kMaxIconBytes, bytes, error) && bytes.empty())
            error = icon.file.path + ": the icon file is empty";
        if (!error.empty()) {
            errors.push_back(config.file + ":" + std::to_string(icon.file.line) + ": file: " + error);
            continue;
        }
        policy.icons[icon.normal] = std::move(bytes);
    }
}

// The pin file is [im] pin-file, else im-pins in the state folder.
void sPinRules(const HostConfig& config, ImPinRules& rules)
{
    if (!config.im.pinFile.empty())
        rules.file = config.im.pinFile.path;
    else if (!config.global.stateDir.empty())
        rules.file = config.global.stateDir.path + "/" + kPinFileName;
    for (const ImPeerConfig& peer : config.im.peers)
        rules.presets[peer.normal] = peer.key;
    rules.allowKeyChange.insert(config.im.allowKeyChange.begin(), config.im.allowKeyChange.end());
}

} // namespace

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
    sReadIcons(config, *policy, errors);
    sPinRules(config, policy->pins);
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
             "SIGHUP: [im] and [im-user] re-read: flags 0x%X, %zu screen names; [im-icon]: "
             "%zu peer icons; [im-peer]: %zu preset keys, %zu peers may change keys",
             policy->flags, policy->users.size(), policy->icons.size(),
             policy->pins.presets.size(), policy->pins.allowKeyChange.size());
}

} // namespace qelhost
