// The read step of the mail layer: delayed flush or select, growth of a full
// window, the read event and the traffic log of what arrived.
#include "mailproxy/common/mail_read_step.h"

#include <algorithm>

#include "core/buffers/byte_window.h"
#include "core/journal/journal_traffic.h"
#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "core/service/tuning_options.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_run_lock.h"
#include "mailproxy/common/mail_traffic_log.h"

namespace {

constexpr u64 kGrowthStep = 8192;

QELError sRaise(QELProxyMailContext& mail, QELProxyEvent& event)
{
    event.context = &mail.header;
    const QELProxyMailRunLockRelease waiting(&mail);
    return QELProxyLibCallEventHandler(&mail.header, mail.header.handler, mail.header.userValue,
                                       &event);
}

// Delayed output may stay buffered while the host has data waiting on
// either side within the interval; otherwise both buffers leave before the
// read. The milliseconds left are the unsigned difference of 32-bit clock
// readings, as the sends judge the due time.
QELError sFlushBeforeRead(QELProxyMailContext& mail, u8 side)
{
    if (mail.flushIntervalMs != 0 && mail.firstUnflushedMs != 0) {
        const u32 elapsed = QELProxyMailMilliseconds() - mail.firstUnflushedMs;
        if (elapsed < mail.flushIntervalMs) {
            QELProxyEvent event{};
            event.type = kQELProxyEvent_Select;
            event.data.select.direction = side;
            event.data.select.timeout = mail.flushIntervalMs - elapsed;
            const QELError err = sRaise(mail, event);
            if (err != kQELError_NoErr)
                return err;
            if (event.data.select.clientReadable || event.data.select.serverReadable)
                return kQELError_NoErr;
        }
    }
    return QELProxyMailFlushOutputBuffers(&mail, 1, 1);
}

// A full window grows: by a step that starts at 8192 bytes and doubles up to
// the tuning option (a failure then shows as no room), or by 8192 bytes when
// the option is 0 (a failure is returned).
QELError sGrow(QELProxyData& window)
{
    if (window.dataLength != window.bufferSize)
        return kQELError_NoErr;
    const i32 limit = QELProxyGetEsotericOption(kQELProxyOption_MaxBufferResize);
    if (limit <= 0)
        return QELProxyDataSetBufferSize(&window, window.bufferSize + kGrowthStep, 1);
    if (window.growthStep == 0)
        window.growthStep = kGrowthStep;
    QELProxyDataSetBufferSize(&window, window.bufferSize + window.growthStep, 1);
    window.growthStep = std::min<u64>(window.growthStep * 2, static_cast<u64>(limit));
    return kQELError_NoErr;
}

QELError sRead(QELProxyMailContext& mail, u8 side)
{
    QELError err = sFlushBeforeRead(mail, side);
    if (err != kQELError_NoErr)
        return err;
    _qelProxyLogDebugData(&mail.header, "reading data %s", QELProxyMailDirectionWord(side));
    QELProxyData& window = *QELProxyMailWindow(&mail, side);
    err = sGrow(window);
    u8* tail = nullptr;
    u32 room = 0;
    if (err == kQELError_NoErr)
        err = QELProxyDataWriteBuffer(&window, &tail, &room);
    if (err != kQELError_NoErr)
        return err;
    if (mail.credentialMark)
        QELProxyJournalMarkSecret(tail, room);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Read;
    event.data.read.direction = side == kQELProxyDirection_FromClient
                                    ? u8{kQELProxyDirection_FromClient}
                                    : u8{kQELProxyDirection_FromServer};
    event.data.read.buffer = tail;
    event.data.read.count = 0;
    event.data.read.capacity = room;
    err = sRaise(mail, event);
    if (err != kQELError_NoErr)
        return err;
    const u32 count = event.data.read.count;
    if (count == 0)
        return kQELError_NotConnected; // the peer closed
    if (count > room)
        return kQELError_BadParameters; // never take bytes past the lent tail
    QELProxyMailLogTraffic(&mail, event.data.read.direction, "read data: ", tail, count);
    return QELProxyDataSetSize(&window, window.dataLength + count);
}

} // namespace

QELError QELProxyMailReadStep(QELProxyMailContext* mail, u8 side)
{
    if (mail == nullptr)
        return kQELError_BadParameters;
    const QELError err = sRead(*mail, side);
    if (err == kQELError_NoErr)
        return err;
    if (side != kQELProxyDirection_FromClient && IsQELNetworkError(err))
        mail->serverConnected = 0;
    else
        _qelProxyLogDebug(&mail->header, "problems reading data %s (%d)",
                          QELProxyMailDirectionWord(side), err);
    return err;
}
