// The [keys], [outgoing] and [incoming] sections of the policy file.
#pragma once

#include "qelhost/config_values.h"

namespace qelhost {

// Each returns false when the key does not belong to its section.
bool ApplyKeySetting(const Setting& setting, const std::string& folder,
                     std::vector<KeyFileEntry>& keys);
bool ApplyOutgoingSetting(const Setting& setting, std::vector<OutgoingRule>& rules,
                          ConfigDiagnostics& diag);
bool ApplyIncomingSetting(const Setting& setting, IncomingPolicy& incoming,
                          ConfigDiagnostics& diag);

// Keys that may be given more than once in their section.
bool IsListKey(const std::string& key);

} // namespace qelhost
