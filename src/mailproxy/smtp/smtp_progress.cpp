// The SMTP progress event, the early acceptance of store-and-proxy, and the
// idle routine that drives both while the connection waits on the server.
#include "mailproxy/smtp/smtp_progress.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/buffers/iovec.h"
#include "core/log/locks.h"
#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "core/service/tuning_options.h"
#include "mail/mime/mime_message.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/smtp/store_and_proxy.h"

namespace {

constexpr char kEarlyAcceptance[] =
    "250 Requested mail action OK, message accepted (QEL Tesserand still processing locally)\r\n";
constexpr u32 kIdleTransmitting = 3;
constexpr u32 kIdleQuiet = 11;
constexpr u32 kIdleBusy = 1;

// Recipients done, plus the share of the send in flight, over all.
u16 sPercent(const QELProxySMTPProgress& progress)
{
    if (progress.recipientCount == 0)
        return 1;
    double done = progress.recipientsDone;
    if (progress.transmitTotal > 0)
        done += static_cast<double>(progress.recipientsInFlight) * progress.transmitDone /
                progress.transmitTotal;
    const double percent = 100.0 * done / progress.recipientCount;
    return static_cast<u16>(std::clamp(percent, 1.0, 99.0));
}

bool sTransmitting(const QELProxySMTPContext* smtp)
{
    const QELIOVec* data = smtp->outgoingData;
    return data != nullptr && data->count > 0; // segments are never empty
}

// The header block of the message now on its way, as the list keeps it.
QELError sListOutgoing(QELProxySMTPContext* smtp, u32* id)
{
    QELProxyContext* header = &smtp->mail.header;
    if (!sTransmitting(smtp)) {
        _qelProxyLogDebug(header, "Store and proxy mode failed: missing DATA");
        return kQELError_BadParameters;
    }
    // The message goes out from its segments; the list reads a flat copy.
    u32 size = 0;
    const std::unique_ptr<u8, decltype(&std::free)> bytes(QELIOVecCopyBytes(smtp->outgoingData, &size),
                                                          &std::free);
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    QELMIMEMessage* message = nullptr;
    QELMIMEPart* top = nullptr;
    const u8* headers = nullptr;
    u32 length = 0;
    QELError err = QELMIMENewMessage(header->sdkContext, bytes.get(), size, &message);
    if (err == kQELError_NoErr)
        err = QELMIMEMessagePeekTopPart(message, &top);
    if (err == kQELError_NoErr)
        err = QELMIMEPartPeekHeaderData(top, &headers, &length);
    if (err == kQELError_NoErr)
        err = QELProxySMTPListDelayedMessage(header->handler, header->userValue,
                                             {reinterpret_cast<const char*>(headers), length}, id);
    QELMIMEFreeMessage(message);
    return err;
}

QELError sActivate(QELProxySMTPContext* smtp)
{
    QELProxyContext* header = &smtp->mail.header;
    {
        QELProxyLibMutexGuard guard;
        _qelProxyLogDebug(header, "Activating store and proxy mode...");
    }
    u32 id = 0;
    QELError err = sListOutgoing(smtp, &id);
    if (err != kQELError_NoErr)
        return err;
    err = QELProxyMailSendBufferFlush(&smtp->mail, kQELProxyDirection_ToClient, kEarlyAcceptance,
                                      sizeof kEarlyAcceptance - 1);
    if (err != kQELError_NoErr) {
        (void)QELProxySMTPUnlistDelayedMessage(header->handler, header->userValue, id);
        return err;
    }
    // The client has its one final reply; the transaction's end now goes to
    // the list and, on failure, to a bounce.
    smtp->replySent = 1;
    smtp->progress.event.data.smtpProgress.storeAndProxy = 1;
    smtp->delayedMessageID = id;
    return kQELError_NoErr;
}

} // namespace

void QELProxySMTPArmStoreAndProxy(QELProxySMTPContext* smtp, u32 now)
{
    smtp->progress.storeAndProxyTime = 0;
    if (!QELProxySMTPStoreAndProxyOn())
        return;
    const i32 delay = QELProxyGetEsotericOption(kQELProxyOption_StoreAndProxyDelay);
    const u32 due = now + static_cast<u32>(std::max(delay, 0));
    smtp->progress.storeAndProxyTime = due != 0 ? due : 1;
}

QELError QELProxySMTPReportProgress(QELProxySMTPContext* smtp, u32 now)
{
    QELProxySMTPProgress& progress = smtp->progress;
    // Due while no message bytes are on their way (processing outlasted the
    // delay, or the envelope of a later group is under way): it stays armed
    // for the next transmission instead of failing for good.
    if (progress.storeAndProxyTime != 0 && now >= progress.storeAndProxyTime &&
        sTransmitting(smtp)) {
        progress.storeAndProxyTime = 0;
        const QELError err = sActivate(smtp);
        if (err != kQELError_NoErr)
            _qelProxyLogDebug(&smtp->mail.header, "Failed to enable store-and-proxy mode. (%d)",
                              int{err});
    }
    if (now < progress.nextProgressTime)
        return kQELError_NoErr;
    progress.event.data.smtpProgress.percent = sPercent(progress);
    progress.nextProgressTime = now + progress.progressInterval;
    QELProxyContext* header = &smtp->mail.header;
    return QELProxyLibCallEventHandler(header, header->handler, header->userValue, &progress.event);
}

QELError QELProxySMTPIdle(QELProxyContext* context, u32* next)
{
    auto* smtp = reinterpret_cast<QELProxySMTPContext*>(context);
    const u32 now = static_cast<u32>(QELProxyMailSeconds());
    // Busy elsewhere, or called from inside this connection's own work (a
    // client write lends its buffer): not now.
    if (pthread_mutex_trylock(&smtp->runLock) != 0) {
        *next = now + kIdleBusy;
        return kQELError_NoErr;
    }
    QELError err = kQELError_NoErr;
    if (smtp->progress.event.data.smtpProgress.phase == 1) {
        *next = now + kIdleTransmitting;
        err = QELProxySMTPReportProgress(smtp, now);
    } else {
        *next = now + kIdleQuiet;
    }
    pthread_mutex_unlock(&smtp->runLock);
    return err;
}

QELError QELProxySMTPInitRunLock(QELProxySMTPContext* smtp)
{
    if (pthread_mutex_init(&smtp->runLock, nullptr) != 0)
        return kQELError_OutOfMemory;
    smtp->runLockMade = 1;
    return kQELError_NoErr;
}

void QELProxySMTPFreeRunLock(QELProxySMTPContext* smtp)
{
    if (smtp->runLockMade)
        pthread_mutex_destroy(&smtp->runLock);
    smtp->runLockMade = 0;
}

void QELProxySMTPHoldRunLock(QELProxySMTPContext* smtp)
{
    pthread_mutex_lock(&smtp->runLock);
    smtp->mail.runLock = &smtp->runLock;
}

void QELProxySMTPLetGoRunLock(QELProxySMTPContext* smtp)
{
    smtp->mail.runLock = nullptr;
    pthread_mutex_unlock(&smtp->runLock);
}
