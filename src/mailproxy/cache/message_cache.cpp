// The classic message cache's life and its limit check. The cache itself
// (its tree of servers, users, mailboxes and messages) does not exist yet:
// until it does, there is nothing to create, destroy or evict.
#include "mailproxy/cache/message_cache.h"

QELError QELProxyMailCacheInit()
{
    return kQELError_NoErr;
}

void QELProxyMailCacheCleanup() {}

void QELProxyMailCacheCheckMessageCacheLimit() {}
