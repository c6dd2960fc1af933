// One client command of an SMTP session: recognised, checked against the
// session's state, run, and answered exactly once.
#pragma once

#include "mailproxy/smtp/smtp_context.h"

// Reads and handles one command. Errors that a reply absorbed come back as
// the reply's result, so the session goes on; a network error ends it
// quietly (state 255, success).
QELError QELProxySMTPHandleCommand(QELProxySMTPContext* smtp);
