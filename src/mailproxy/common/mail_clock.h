// The mail layer's clock: milliseconds for delayed flushes and the read
// step's wait, seconds for progress callbacks and the SMTP timers. One place
// that tests replace, so no test sleeps.
#pragma once

#include "QELsdk.h"

// A millisecond reading cut to 32 bits (only differences mean anything);
// never 0, which the context's fields use for "none".
u32 QELProxyMailMilliseconds();
// The time in seconds (QELGetTime).
QELTime QELProxyMailSeconds();
