// The classic message cache of the POP3 and classic IMAP4 proxies: processed
// downloads kept in memory by server, user, mailbox and message, within the
// process-wide limit. The layer's start creates it and its stop destroys it.
#pragma once

#include "QELproxy.h"

// Creates the cache's lock and empty tree.
QELError QELProxyMailCacheInit();
// Empties and destroys the cache; safe when it was never created and twice.
void QELProxyMailCacheCleanup();
// Evicts the oldest unused entries until the cache fits its limit
// (QELProxyMailGetMaxMessageCacheSize).
void QELProxyMailCacheCheckMessageCacheLimit();
