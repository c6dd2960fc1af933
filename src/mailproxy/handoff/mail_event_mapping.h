// The mail library's callback as the hand-off answers it: its log lines go to
// the library's log, its crypto-layer events and its summary to the host as
// events 57 and 65.
#pragma once

#include "mail/process/process_message.h"

// The pipeline's eventProc; `userValue` is the QELProxyContext* the message
// is processed for.
QELError QELProxyMailHandleMailEvent(QELMailEvent* event, void* userValue);
