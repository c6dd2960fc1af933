// qelhost's answer to the stored-message event: a message a client stores
// in a folder, under the [stored] section.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// For a sent-items folder: nothing set (plain), the options that encrypt
// and/or sign it, or the refusal (block); passthru-on-failure as given. No
// [stored] section, or another folder: 0 with nothing set.
QELError AnswerStoredMessage(Connection& connection, QELProxyEvent& event);

// "encrypt+sign, openpgp-mime" and the like, for log lines and --check.
std::string DescribeStoredPolicy(const StoredPolicy& policy);

} // namespace qelhost
