// The maximum message size of a mail context: the limit quoted to clients and
// the maximum both read windows may grow to. Changed under the context's
// write lock, read under its read lock.
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/test_seams.h"
#include "core/entry_guard.h"

namespace {

QELError sSetWindowMaximum(QELProxyData* window, u64 maximum)
{
    if (QELProxyMailTestSetWindowMaximum)
        return QELProxyMailTestSetWindowMaximum(window, maximum);
    return QELProxyDataSetMaxBufferSize(window, maximum);
}

// Both windows take the new maximum, or neither does.
QELError sSetWindowsMaximum(QELProxyMailContext& mail, u32 bytes)
{
    const u64 previous = mail.clientData->maxBufferSize;
    QELError err = sSetWindowMaximum(mail.clientData, bytes);
    if (err != kQELError_NoErr)
        return err;
    err = sSetWindowMaximum(mail.serverData, bytes);
    if (err != kQELError_NoErr)
        sSetWindowMaximum(mail.clientData, previous);
    else
        mail.maxMessageSize = bytes;
    return err;
}

} // namespace

static QELError sSetMaxMessageSizeOption(QELProxyContextRef context, u32 bytes)
{
    _qelProxyLogDebug(context, "set maximum message size to %lu bytes", static_cast<unsigned long>(bytes));
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    QELError err = kQELError_BadParameters;
    if (mail != nullptr && bytes < kQELProxyMailMinMaxMessageSize) {
        _qelProxyLogCritical(context, "maximum message size must be at least 64K");
        return kQELError_BufferTooSmall;
    }
    if (mail != nullptr) {
        err = QELProxyLockContextForWriting(&mail->header);
        if (err == kQELError_NoErr) {
            err = sSetWindowsMaximum(*mail, bytes);
            QELProxyUnlockContext(&mail->header);
        }
    }
    _qelProxyLogCriticalIfQELError(context, err, "unable to set maximum message size");
    return err;
}

QELError QELProxyMailSetMaxMessageSizeOption(QELProxyContextRef context, u32 bytes)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sSetMaxMessageSizeOption(context, bytes); });
}

static u32 sGetMaxMessageSizeOption(QELProxyContextRef context)
{
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr) {
        _qelProxyLogCritical(context, "QELProxyMailGetMaxMessageSize passed an invalid proxy!!!");
        return 0;
    }
    if (QELProxyLockContextForReading(&mail->header) != kQELError_NoErr)
        return 0;
    const u32 bytes = mail->maxMessageSize;
    QELProxyUnlockContext(&mail->header);
    return bytes;
}

u32 QELProxyMailGetMaxMessageSizeOption(QELProxyContextRef context)
{
    return qel::Guarded(u32{0}, [&] { return sGetMaxMessageSizeOption(context); });
}
