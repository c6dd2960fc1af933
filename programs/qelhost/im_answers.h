// The answers to the IM events of the OSCAR rows: poll (0x201), key set
// (0x202), unknown stream (0x203), passphrase (0x204), log (0x205) and
// session notice (0x206), buddy icon (0x20C).
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Waits, without io-timeout (chat connections idle for long), until a side
// is readable, in slices that notice a stop; answers that side (taking
// turns when both are) and the [im] flags.
QELError AnswerIMPoll(Connection& connection, QELProxyEvent& event);
// A new key set of the [im-user] key of the own screen name, or none.
QELError AnswerIMGetKeySet(Connection& connection, QELProxyEvent& event);
QELError AnswerIMUnknownStream(Connection& connection, QELProxyEvent& event);
// The passphrase-file's secret in a secure block the library frees; none
// without a passphrase-file. Never logged.
QELError AnswerIMPassphrase(Connection& connection, QELProxyEvent& event);
// One log line per entry, its arguments read by the code's documented types.
QELError AnswerIMLog(Connection& connection, QELProxyEvent& event);
QELError AnswerIMSessionNotice(Connection& connection, QELProxyEvent& event);
// Passes the icon, or, for a peer with an [im-icon] file, hands back a new
// block with the file's bytes, which the library frees.
QELError AnswerIMBuddyIcon(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
