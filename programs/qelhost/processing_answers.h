// qelhost's answers to the events of message processing: the crypto layer's
// events (57), where a protected key gets the configured passphrase, and
// the annotation summary (65).
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// A passphrase request on its first attempt is answered with the configured
// passphrase; a further attempt means it was refused and ends the job with
// -11300 instead of asking again, as does a request without a configured
// passphrase. Every other crypto-layer event: 0.
QELError AnswerSDKEvent(Connection& connection, QELProxyEvent& event);
// Logs the summary's counts (entries, groups, imperfect ones), or that the
// message had none; answer 0.
QELError AnswerMessageSummary(Connection& connection, QELProxyEvent& event);
// A downloaded message (direction 3) is answered from [incoming]: decrypted
// and annotated with the shared key database, or passed unchanged; a sent
// one (direction 4, SMTP listeners) from [outgoing]. Others keep the options
// the event came with.
QELError AnswerProcessMessage(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
