// The name a new mail context announces until the host sets one: the
// machine's own name, or "localhost" when it cannot be had.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// A malloc'ed copy of the machine's name with one trailing '.' removed. A
// failed lookup (an unconfigured machine reports "(none)", which the crypto
// layer refuses) is logged critical and gives "localhost", so a context can
// always be made and never announces an empty name. -11999 without memory.
QELError QELProxyMailNewHostName(QELProxyContext* context, char** out);
