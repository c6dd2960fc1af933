// The SMTP proxy's store-and-proxy list: messages accepted early and still
// on their way, which the host persists between runs.
#pragma once

// Frees the list and every entry in it, under the library mutex; nothing
// when there is no list. Called by the mail layer's stop.
void QELProxySMTPShutdown();
