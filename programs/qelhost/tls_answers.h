// The answers that belong to TLS: start TLS (52) runs the handshake on the
// side it names; server connected (51) confirms a greeting's gateway claim
// only over TLS with a verified server of a gateway listener.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Side 4: a TLS client handshake with the server (SNI, certificate and name
// verified); side 2: a TLS server handshake with the client. Bounded by
// io-timeout; 0, or -12576 with OpenSSL's reason in the log.
QELError AnswerStartTLS(Connection& connection, QELProxyEvent& event);

// Leaves `serverIsGateway` as it came only when the listener says
// `gateway = yes` and TLS with the server is up and verified; else clears it.
QELError AnswerServerConnected(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
