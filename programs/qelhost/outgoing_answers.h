// qelhost's answer to the process-message event of a message a client sends
// (direction 4): the [outgoing] rules, applied per recipient.
#pragma once

#include "qelhost/connection.h"

namespace qelhost {

// Each recipient gets the options its first matching rule gives, through
// the per-recipient setter; recipients with equal decisions share a group
// key, so they go out in one transaction. A recipient the rules refuse
// (block, or no key under a refusing missing-key) refuses the whole message
// with the rule's text: a non-zero answer, nothing is sent.
QELError AnswerOutgoingMessage(Connection& connection, QELProxyEvent& event);

} // namespace qelhost
