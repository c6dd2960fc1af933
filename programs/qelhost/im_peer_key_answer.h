// The answer to the IM peer-key event (0x20E): the pin store's verdict.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Reads the key's fingerprint, asks the pin store, logs its line and sets
// the verdict (1 accepts). Runs under the library's buddy-list lock: it
// calls nothing of the library but the key's fingerprint.
QELError AnswerIMPeerKey(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
