// The mail layer's process-wide start and stop, which the core calls at the
// library's first initialisation and last cleanup (registered through
// core/service/service_registry.h; the core's own names for the hooks differ).
#pragma once

#include "QELproxy.h"

// Creates the classic message cache and compiles the mail-layer patterns;
// the first failure runs QELProxyMailCleanup and is returned.
QELError QELProxyMailInit();
// Empties and destroys the classic message cache, frees every compiled
// pattern and the SMTP store-and-proxy list. Safe after a partial start and
// when called twice.
void QELProxyMailCleanup();
