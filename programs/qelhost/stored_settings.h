// The [stored] section of the policy file: the sent-items folders and what
// happens to a message a client stores in one of them.
#pragma once

#include "qelhost/config_values.h"

namespace qelhost {

// False when the key does not belong to the section.
bool ApplyStoredSetting(const Setting& setting, StoredPolicy& stored, ConfigDiagnostics& diag);
// The checks of the whole section, once it ends: `block` needs its text, an
// encrypting or signing action its key, and a folder list is required.
void FinishStored(const StoredPolicy& stored, ConfigDiagnostics& diag);

} // namespace qelhost
