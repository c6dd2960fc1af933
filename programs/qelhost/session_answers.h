// The answers to the session events that qelhost handles itself: server
// connected (51), start TLS (52), authentication (53), the cookie events (55,
// 56), the error event (59) and those it answers 0 without looking (1, 2,
// 54, 57, 58, 63, 64, 65). Later work wires policy into 54, 57 and 65.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

QELError AnswerServerConnected(Connection& connection, QELProxyEvent& event);
QELError AnswerStartTLS(Connection& connection, QELProxyEvent& event);
QELError AnswerAuthentication(Connection& connection, QELProxyEvent& event);
QELError AnswerRequestCookie(Connection& connection, QELProxyEvent& event);
QELError AnswerServerCookie(Connection& connection, QELProxyEvent& event);
QELError AnswerError(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
