// Raising events to the host: the one dispatcher every raiser goes through
// (it wraps the handler call in the debug journal's event node when the
// journal is loaded) and the protocol event's builder.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Calls handler(event, user) on this thread and returns its result
// unchanged. Raisers pass their context's handler and user value.
QELError QELProxyLibCallEventHandler(QELProxyContext* context, QELProxyEventHandlerProc handler,
                                     void* user, QELProxyEvent* event);

// Raises a protocol event (type 63) with the five values to the context's
// handler and returns the answer.
QELError QELProxySendProtocolEvent(QELProxyContext* context, u8 direction, u32 code, u32 word,
                                   void* data, void* info);
