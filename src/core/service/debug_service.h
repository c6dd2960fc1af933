// The Debug service (port 15990): the journal library's text console over a
// proxied connection. Its context is the bare header; without the journal
// library it refuses to run (-11975). Its traffic is raised straight to the
// context's handler, so the console does not journal itself.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

QELError QELProxyDebugNewContext(QELProxyContext* context);
void QELProxyDebugFreeContext(QELProxyContext* context);
QELError QELProxyDebugFilterStream(QELProxyContext* context);

// Registers the Debug row's routines unless a layer registered its own.
void QELProxyRegisterDebugService();
