// The answers to the session events that qelhost handles itself:
// authentication (53), the cookie events (55, 56) and the error event (59).
// Those it answers 0 without looking (1, 2, 54, 58, 63, 64) are the
// handler's; later work wires policy into 54. Events 51 and 52 are in
// tls_answers.h, the processing events 57 and 65 in processing_answers.h.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

QELError AnswerAuthentication(Connection& connection, QELProxyEvent& event);
QELError AnswerRequestCookie(Connection& connection, QELProxyEvent& event);
QELError AnswerServerCookie(Connection& connection, QELProxyEvent& event);
QELError AnswerError(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
