// What the IM events are answered from: the option flags, per normalized
// screen name the key it signs on with, per peer the icon shown for it, and
// the rules for peer keys. A snapshot is made from
// the policy file and the key database; SIGHUP swaps in a new one under a
// lock while connections go on with the one they read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QELsdk.h"
#include "qelhost/host_config.h"
#include "qelhost/im_pin_store.h"

namespace qelhost {

struct ImUserKey {
    std::string name;           // as the file writes it
    QELKeyDBObj* key = nullptr; // in the shared key database, with secret parts
    std::string email;
};

struct ImPolicy {
    u32 flags = 0x3F1;
    std::map<std::string, ImUserKey> users; // by normalized name
    std::map<std::string, std::string> icons; // file bytes by normalized peer name
    ImPinRules pins; // the pin file, [im-peer] presets, allow-key-change
};

// The snapshot of `config`'s [im], [im-user] and [im-icon] sections; every
// user whose key is missing or has no secret part, and every icon file that
// cannot be read under the file rules, is an error naming file and line,
// and gives no snapshot.
std::shared_ptr<const ImPolicy> MakeImPolicy(const HostConfig& config, QELKeyDB* db,
                                             std::vector<std::string>& errors);

class ImPolicyStore {
public:
    std::shared_ptr<const ImPolicy> current() const;
    void replace(std::shared_ptr<const ImPolicy> policy);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ImPolicy> policy_ = std::make_shared<const ImPolicy>();
};

// Re-reads `file` and swaps in its [im], [im-user], [im-peer] and [im-icon] sections; on any error
// the old snapshot stays and the errors are logged.
void ReloadImPolicy(const std::string& file, QELKeyDB* db, ImPolicyStore& store);

} // namespace qelhost
