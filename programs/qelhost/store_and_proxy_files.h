// qelhost's side of SMTP store-and-proxy: the status file in the state
// folder, the bounce log beside it, the library's startup with the saved
// status, and the events that keep them current. Both files hold message
// header blocks (personal data): mode 0600 in a folder of mode 0700.
#pragma once

#include <string>

#include "QELproxy.h"
#include "qelhost/host_config.h"

namespace qelhost {

inline constexpr char kStatusFileName[] = "smtp-status";
inline constexpr char kBounceLogName[] = "smtp-bounces.log";

// With store-and-proxy on: creates the state folder when missing, reads the
// status file (none: no text) and calls QELProxySMTPStartup. A status file
// the library cannot read is logged critically and kept aside, renamed, so
// that no save overwrites entries nobody bounced; qelhost then runs
// without store-and-proxy. False when it stays off.
bool StartStoreAndProxy(const GlobalConfig& global);

// 0x210 (the status file, replaced atomically) and 0x211 (a record
// appended to the bounce log), from the library or a connection.
QELError AnswerStoreAndProxyEvent(const QELProxyEvent& event);

} // namespace qelhost
