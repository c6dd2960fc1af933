// Thin forwarders from a context to its reader/writer lock.
#include "core/log/locks.h"
#include "core/service/proxy_context.h"

QELError QELProxyInitContextLock(QELProxyContext* context)
{
    return QELProxyInitReaderWriterLock(&context->lock);
}

QELError QELProxyCleanupContextLock(QELProxyContext* context)
{
    const QELError err = QELProxyCleanupReaderWriterLock(context->lock);
    context->lock = nullptr;
    return err;
}

QELError QELProxyLockContextForReading(QELProxyContext* context)
{
    return QELProxyLockReaderWriterLockForReading(context->lock);
}

QELError QELProxyLockContextForWriting(QELProxyContext* context)
{
    return QELProxyLockReaderWriterLockForWriting(context->lock);
}

QELError QELProxyUnlockContext(QELProxyContext* context)
{
    return QELProxyUnlockReaderWriterLock(context->lock);
}

bool QELProxyTryLockingContextForReading(QELProxyContext* context)
{
    return QELProxyTryLockingReaderWriterLockForReading(context->lock);
}

bool QELProxyTryLockingContextForWriting(QELProxyContext* context)
{
    return QELProxyTryLockingReaderWriterLockForWriting(context->lock);
}
