// The global keys of the policy file (the lines before the first section).
#pragma once

#include "qelhost/config_values.h"

namespace qelhost {

// False when the key is not a global key.
bool ApplyGlobalSetting(const Setting& setting, const std::string& folder, GlobalConfig& global,
                        ConfigDiagnostics& diag);

} // namespace qelhost
