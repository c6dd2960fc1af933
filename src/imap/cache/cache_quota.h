// The memory quota's purge: what it calls to save a mailbox whose unsaved
// parts keep it from dropping them.
#pragma once

#include "imap/cache/imap_cache.h"

namespace QELProxy {

// The mailbox's Serialize by default. Null puts the default back; returns
// the one installed before (tests put a stand-in in place of the host's
// record store).
using IMAPCachePurgeSave = void (*)(IMAPCacheMailbox* mailbox, QELProxyContext* context);
IMAPCachePurgeSave SetIMAPCachePurgeSave(IMAPCachePurgeSave save) noexcept;

} // namespace QELProxy
