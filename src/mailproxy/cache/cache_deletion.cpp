// Freeing cached messages, and the one deletion rule that every delete,
// replacement and close goes through: a message in use is never freed under
// its holder, only marked for its last unlock.
#include <cstdlib>
#include <cstring>

#include "core/log/locks.h"
#include "mailproxy/cache/cache_store.h"

namespace {

// Decrypted mail must not linger in freed memory.
void sWipeAndFree(u8* bytes, u32 length)
{
    if (bytes != nullptr)
        explicit_bzero(bytes, length);
    std::free(bytes);
}

} // namespace

void QELProxyMailCacheDestroyMessage(QELProxyMailCacheMessage* message)
{
    QELProxyCleanupReaderWriterLock(message->lock);
    sWipeAndFree(message->key, message->keyLength);
    sWipeAndFree(message->data, message->dataLength);
    std::free(message);
}

void QELProxyMailCacheFreeMessage(QELProxyMailCacheMessage* message)
{
    gQELProxyMailCache.size.fetch_sub(
        u64{message->keyLength} + message->dataLength + kQELProxyMailCacheMessageOverhead,
        std::memory_order_relaxed);
    if (message->mailbox != nullptr)
        --message->mailbox->messageCount;
    QELProxyMailCacheDestroyMessage(message);
}

void QELProxyMailCacheDeleteByRule(void* data)
{
    auto* message = static_cast<QELProxyMailCacheMessage*>(data);
    // Only a try: waiting here, under the cache lock, for a holder that
    // needs the cache lock to let go would never end. A thread that holds
    // the message for reading is refused as well, so an add never frees the
    // message it hands out.
    if (QELProxyTryLockingReaderWriterLockForWriting(message->lock)) {
        QELProxyUnlockReaderWriterLock(message->lock);
        QELProxyMailCacheListUnlink(QELProxyMailCacheListOf(message), message);
        QELProxyMailCacheFreeMessage(message);
        return;
    }
    if (message->deletePending)
        return;
    QELProxyMailCacheListUnlink(QELProxyMailCacheListOf(message), message);
    message->deletePending = 1;
    QELProxyMailCacheListAppend(gQELProxyMailCache.pending, message);
}
