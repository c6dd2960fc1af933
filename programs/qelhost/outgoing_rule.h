// One outgoing rule: "PATTERN ACTION [format=F] [signer=ADDRESS]
// [missing-key=plain|temporary|permanent] [text=REFUSAL TEXT]", where the
// text, when given, is last and runs to the end of the line.
#pragma once

#include "qelhost/config_values.h"

namespace qelhost {

std::optional<OutgoingRule> ParseOutgoingRule(const Setting& setting, ConfigDiagnostics& diag);

} // namespace qelhost
