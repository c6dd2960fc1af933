// The process-message event (54): filling a new record, the host's two
// answer setters (exported, in QELproxy.h) and releasing what the answers
// left in the record. The SMTP transaction record begins with one.
#pragma once

#include "QELproxy.h"

// Frees the error text and releases the options, leaving both as a new
// event has them. Null and other event types are ignored.
void QELProxyMailFreeProcessMessageEventData(QELProxyEvent* event);
