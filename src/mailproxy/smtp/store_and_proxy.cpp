// Store-and-proxy's process-wide list. No list exists yet (the host's startup
// call that creates it comes with store-and-proxy itself), so shutting it
// down has nothing to free.
#include "mailproxy/smtp/store_and_proxy.h"

void QELProxySMTPShutdown() {}
