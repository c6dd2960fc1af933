// The per-message options record QELProxyMailProcessMessageOptions: its
// initialiser and release (exported, in QELproxy.h) and the copy that every
// answer setter makes of a host's record.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Makes a full copy of `from` with references of its own and, on success,
// releases what `to` held and puts the copy in its place. On failure `to` is
// unchanged and every reference the copy took is released again. -12000 for
// a null record or a key without a key database, -11999 without memory, or
// the crypto layer's error. `from` and `to` may be the same record. The
// context (may be null) names the caller; the callers log the failure.
QELError QELProxyMailCopyProcessMessageOptions(QELProxyContext* context,
                                               const QELProxyMailProcessMessageOptions* from,
                                               QELProxyMailProcessMessageOptions* to);
