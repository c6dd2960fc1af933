// The stored-message event (62): the host's answer setters (exported, in
// QELproxy.h) and the release of what they left in the record, which the
// raiser calls when the command ends.
#pragma once

#include "QELproxy.h"

// Frees the refusal text, deletes the replacement and releases and frees
// the options; the record's other fields stay. Null and other event types
// are ignored.
void QELProxyMailFreeStoredMessageAnswers(QELProxyEvent* event);
