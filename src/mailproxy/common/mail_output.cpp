// Output buffers of the mail context: appending, flushing (full, asked and
// delayed by an interval) and the write event.
#include "mailproxy/common/mail_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string.h>

#include "core/journal/journal.h"
#include "core/journal/journal_traffic.h"
#include "core/log/log_levels.h"
#include "core/log/logging.h"
#include "core/result_codes.h"
#include "core/service/event_dispatch.h"
#include "mailproxy/common/mail_clock.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_run_lock.h"
#include "mailproxy/common/mail_traffic_log.h"

namespace {

bool sToClient(u8 direction)
{
    return direction == kQELProxyDirection_ToClient;
}

QELProxyMailOutputBuffer& sBuffer(QELProxyMailContext& mail, u8 direction)
{
    return sToClient(direction) ? mail.clientOutput : mail.serverOutput;
}

void sNoteTimeFlush(const QELProxyMailContext& mail, u32 now, u32 due)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("TimeFlush", mail.header.journalNode);
    QELDBG_SetInteger(node, "now", static_cast<i32>(now));
    QELDBG_SetInteger(node, "due", static_cast<i32>(due));
    QELDBG_EndNode(node);
}

// After a complete copy: flush when the delayed-flush interval has passed
// since the first unflushed byte, else start the interval. The clock is cut
// to 32 bits, so the due time is judged by the unsigned difference, which
// holds across the wrap.
QELError sDelayedFlush(QELProxyMailContext& mail, u8 direction)
{
    if (mail.firstUnflushedMs != 0) {
        const u32 now = QELProxyMailMilliseconds();
        if (now - mail.firstUnflushedMs < mail.flushIntervalMs)
            return kQELError_NoErr;
        sNoteTimeFlush(mail, now, mail.firstUnflushedMs + mail.flushIntervalMs);
        return QELProxyMailFlushOutputBuffer(&mail, direction);
    }
    if (mail.flushIntervalMs != 0)
        mail.firstUnflushedMs = QELProxyMailMilliseconds();
    return kQELError_NoErr;
}

// The library's memcpy: a copy whose size the compiler can bound (here by
// the buffer's 8 KiB) is otherwise expanded inline into a slower string
// instruction.
__attribute__((noinline)) void sCopy(u8* to, const u8* from, u32 length)
{
    std::memcpy(to, from, length);
}

// Copies the bytes into the direction's buffer, flushing it whenever it is
// full; then the delayed-flush rule.
QELError sAppend(QELProxyMailContext& mail, u8 direction, const u8* bytes, u32 length)
{
    QELProxyMailLogSend(&mail, direction, bytes, length);
    QELProxyMailOutputBuffer& out = sBuffer(mail, direction);
    u32 at = 0;
    while (at < length) {
        if (out.used >= kQELProxyMailOutputBufferSize) {
            const QELError err = QELProxyMailFlushOutputBuffer(&mail, direction);
            if (err != kQELError_NoErr)
                return err;
            continue;
        }
        const u32 n = std::min(length - at, kQELProxyMailOutputBufferSize - out.used);
        sCopy(out.bytes + out.used, bytes + at, n);
        out.used += n;
        at += n;
    }
    return length > 0 ? sDelayedFlush(mail, direction) : kQELError_NoErr;
}

QELError sSend(QELProxyMailContext* mail, u8 direction, u32 count, const QELIOVecItem* segments,
               bool flush)
{
    u32 total = 0;
    if (mail == nullptr || !QELProxyMailSegmentsTotal(count, segments, &total))
        return kQELError_BadParameters;
    QELError err = kQELError_NoErr;
    if (count == 1) {
        err = sAppend(*mail, direction, segments[0].data, total);
    } else if (count > 1) {
        // Several segments are logged and judged as the one block they form.
        auto* block = static_cast<u8*>(std::malloc(total > 0 ? total : 1));
        if (block == nullptr)
            return QELProxyMailSendFailed(mail, direction, kQELError_OutOfMemory);
        u32 at = 0;
        for (u32 i = 0; i < count; ++i) {
            if (segments[i].length > 0)
                std::memcpy(block + at, segments[i].data, segments[i].length);
            at += segments[i].length;
        }
        err = sAppend(*mail, direction, block, total);
        explicit_bzero(block, total);
        std::free(block);
    }
    if (err == kQELError_NoErr && flush)
        err = QELProxyMailFlushOutputBuffer(mail, direction);
    return QELProxyMailSendFailed(mail, direction, err);
}

} // namespace

bool QELProxyMailSegmentsTotal(u32 count, const QELIOVecItem* segments, u32* total)
{
    if (count > 0 && segments == nullptr)
        return false;
    u64 sum = 0;
    for (u32 i = 0; i < count; ++i) {
        if (segments[i].data == nullptr && segments[i].length != 0)
            return false;
        sum += segments[i].length;
    }
    *total = static_cast<u32>(sum);
    return sum <= UINT32_MAX;
}

QELError QELProxyMailWriteNow(QELProxyMailContext* mail, u8 direction, const u8* bytes,
                              u32 length)
{
    if (mail->credentialMark)
        QELProxyJournalMarkSecret(bytes, length);
    const u8 side = sToClient(direction) ? kQELProxyDirection_ToClient : kQELProxyDirection_ToServer;
    QELProxyWriteBuffer buffer{const_cast<u8*>(bytes), length};
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Write;
    event.context = &mail->header;
    event.data.write.direction = side;
    event.data.write.bufferCount = 1;
    event.data.write.buffers = &buffer;
    QELError err = kQELError_NoErr;
    if (side == kQELProxyDirection_ToServer) {
        // A write toward the server may wait on a slow peer; a client's
        // buffer is lent to the host and never let go.
        const QELProxyMailRunLockRelease waiting(mail);
        err = QELProxyLibCallEventHandler(&mail->header, mail->header.handler,
                                          mail->header.userValue, &event);
    } else {
        err = QELProxyLibCallEventHandler(&mail->header, mail->header.handler,
                                          mail->header.userValue, &event);
    }
    if (err == kQELError_NotConnected && side == kQELProxyDirection_ToServer)
        mail->serverConnected = 0;
    return err;
}

QELError QELProxyMailFlushOutputBuffer(QELProxyMailContext* mail, u8 direction)
{
    if (mail == nullptr)
        return kQELError_BadParameters;
    QELProxyMailOutputBuffer& out = sBuffer(*mail, direction);
    QELError err = kQELError_NoErr;
    if (out.used > 0) {
        const u32 used = std::min(out.used, kQELProxyMailOutputBufferSize);
        err = QELProxyMailWriteNow(mail, direction, out.bytes, used);
        out.used = 0; // the bytes are dropped whatever the answer
        explicit_bzero(out.bytes, used);
    }
    mail->firstUnflushedMs = 0;
    return err;
}

QELError QELProxyMailFlushOutputBuffers(QELProxyMailContext* mail, u8 client, u8 server)
{
    const QELError clientErr =
        client ? QELProxyMailFlushOutputBuffer(mail, kQELProxyDirection_ToClient) : 0;
    const QELError serverErr =
        server ? QELProxyMailFlushOutputBuffer(mail, kQELProxyDirection_ToServer) : 0;
    return clientErr != kQELError_NoErr ? clientErr : serverErr;
}

void QELProxyMailLogSend(QELProxyMailContext* mail, u8 direction, const u8* bytes, u32 length)
{
    if (QELProxyEffectiveLogLevel(&mail->header) > kQELProxyLogLevel_Standard)
        _qelProxyLogDebugData(&mail->header, "sending %d bytes %s", static_cast<int>(length),
                              QELProxyMailDirectionWord(direction));
    QELProxyMailLogTraffic(mail, direction, "send data: ", bytes, length);
}

QELError QELProxyMailSendFailed(QELProxyMailContext* mail, u8 direction, QELError err)
{
    if (err == kQELError_NoErr || mail == nullptr)
        return err;
    if (err == kQELError_NotConnected && !sToClient(direction))
        mail->serverConnected = 0;
    else
        _qelProxyLogDebug(&mail->header, "problems sending data %s (%d)",
                          QELProxyMailDirectionWord(direction), err);
    return err;
}

QELError QELProxyMailSendBuffersNoFlush(QELProxyMailContext* mail, u8 direction, u32 count,
                                        const QELIOVecItem* segments)
{
    return sSend(mail, direction, count, segments, false);
}

QELError QELProxyMailSendBuffersFlush(QELProxyMailContext* mail, u8 direction, u32 count,
                                      const QELIOVecItem* segments)
{
    return sSend(mail, direction, count, segments, true);
}

QELError QELProxyMailSendBufferNoFlush(QELProxyMailContext* mail, u8 direction, const void* data,
                                       u32 length)
{
    const QELIOVecItem segment{static_cast<const u8*>(data), length, 0};
    return sSend(mail, direction, 1, &segment, false);
}

QELError QELProxyMailSendBufferFlush(QELProxyMailContext* mail, u8 direction, const void* data,
                                     u32 length)
{
    const QELIOVecItem segment{static_cast<const u8*>(data), length, 0};
    return sSend(mail, direction, 1, &segment, true);
}
