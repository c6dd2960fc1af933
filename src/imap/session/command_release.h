// The two releases the command handlers share: captured login data and the
// processing options a host attached to a stored-message event.
#pragma once

#include "QELproxy.h"

namespace QELProxy {

// The mechanism of IMAP's own LOGIN command: the pair of user name and
// password in the LOGIN layout.
constexpr u8 kIMAPLoginMechanism = 0x33;

// Wipes and frees what a captured login holds: both strings of the LOGIN
// pair (pointers nulled), else the SASL strings of `mechanism` (nothing for
// 0).
void sFreeAuthenticationData(u8 mechanism, QELProxyIMAP4AuthenticationData& data);

// Deleter of a scoped holder of host-supplied processing options (malloc'ed
// records); null is ignored.
struct AutoQELProxyMailProcessMessageOptionsDeleter {
    void operator()(QELProxyMailProcessMessageOptions* options) const noexcept;
};

} // namespace QELProxy
