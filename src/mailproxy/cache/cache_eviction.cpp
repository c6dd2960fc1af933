// Keeping the cache within its limit: the oldest messages nobody holds go
// first, raw downloads before decrypted results.
#include "QELerrors.h"
#include "core/log/locks.h"
#include "mailproxy/cache/cache_store.h"

namespace {

// Walks the list from its oldest message while the cache is too big. Held
// messages are skipped; while we hold the cache lock none is taken or given
// up, so going on after a deletion finds what a walk from the head would.
void sEvict(QELProxyMailCacheList& list, u64 limit)
{
    QELProxyMailCacheMessage* message = list.head;
    while (message != nullptr && QELProxyMailCacheSize() > limit) {
        QELProxyMailCacheMessage* next = message->next;
        if (QELProxyTryLockingReaderWriterLockForWriting(message->lock)) {
            QELProxyUnlockReaderWriterLock(message->lock);
            QELProxyMailCacheMailbox* mailbox = message->mailbox;
            QELProxyTreeDelete(&mailbox->messages, QELProxyMailCacheCompareMessages, message,
                               nullptr);
            QELProxyMailCacheListUnlink(list, message);
            QELProxyMailCacheFreeMessage(message);
            QELProxyMailCacheRemoveEmptyLevels(mailbox);
        }
        message = next;
    }
}

} // namespace

void QELProxyMailCacheCheckMessageCacheLimit()
{
    const u64 limit = QELProxyMailGetMaxMessageCacheSize();
    if (QELProxyMailCacheSize() <= limit)
        return;
    QELProxyMailCacheHold hold(QELProxyMailCacheHold::Mode::Write);
    if (hold.error() != kQELError_NoErr)
        return;
    sEvict(gQELProxyMailCache.notDecoded, limit);
    sEvict(gQELProxyMailCache.decoded, limit);
}
