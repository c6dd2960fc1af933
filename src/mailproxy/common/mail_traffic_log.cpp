// Traffic entries of the mail layer's log, judged by the context's own
// credential classifier and its credential mark.
#include "mailproxy/common/mail_traffic_log.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string.h>
#include <vector>

#include "core/buffers/byte_window.h"
#include "core/log/log_levels.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"

namespace {

u8 sClassifiedDirection(u8 direction)
{
    if (direction >= kQELProxyDirection_FromClient && direction <= kQELProxyDirection_FromServer)
        return direction;
    return kQELProxyDirection_ToServer;
}

// The start of the line holding `at`: just after the last LF before it.
u64 sLineStart(const u8* data, u64 at)
{
    const void* lf = at > 0 ? memrchr(data, '\n', at) : nullptr;
    return lf != nullptr ? static_cast<u64>(static_cast<const u8*>(lf) - data) + 1 : 0;
}

// The end of the line holding the byte before `end`: just after its LF, or
// the data's end.
u64 sLineEnd(const u8* data, u64 length, u64 end)
{
    const u64 from = end > 0 ? end - 1 : 0;
    const void* lf = from < length ? std::memchr(data + from, '\n', length - from) : nullptr;
    return lf != nullptr ? static_cast<u64>(static_cast<const u8*>(lf) - data) + 1 : length;
}

// The parts of a line's spans inside [from, from + length), relative to from.
void sClip(const std::vector<QELTrafficSpan>& lineSpans, u64 from, u32 length,
           std::vector<QELTrafficSpan>& out)
{
    for (const QELTrafficSpan& span : lineSpans) {
        const u64 a = std::max<u64>(span.offset, from);
        const u64 b = std::min<u64>(u64{span.offset} + span.length, from + length);
        if (a < b)
            out.push_back({static_cast<u32>(a - from), static_cast<u32>(b - a)});
    }
}

} // namespace

const char* QELProxyMailDirectionWord(u8 direction)
{
    switch (direction) {
    case kQELProxyDirection_FromClient:
        return "from client";
    case kQELProxyDirection_ToClient:
        return "to client";
    case kQELProxyDirection_FromServer:
        return "from server";
    default:
        return "to server";
    }
}

void QELProxyMailLogTraffic(QELProxyMailContext* mail, u8 direction, const char* label,
                            const u8* bytes, u32 length)
{
    if (mail == nullptr || bytes == nullptr || length == 0)
        return;
    direction = sClassifiedDirection(direction);
    if (QELProxyEffectiveLogLevel(&mail->header) < kQELProxyLogLevel_DebugData) {
        // Nothing is logged, so nothing is classified (it would cost more
        // than the copy); the classifier assumes the worst until it has seen
        // enough again, so raising the level mid-session shows no SASL line.
        QELTrafficGuardMissed(&mail->trafficGuard, direction);
        return;
    }
    std::vector<QELTrafficSpan> spans;
    bool whole = mail->credentialMark != 0;
    try {
        QELTrafficGuardFeed(&mail->trafficGuard, direction, bytes, length, &spans);
    } catch (const std::bad_alloc&) {
        whole = true; // no memory for the spans: only the length is logged
    }
    const QELTrafficSpan all{0, length};
    _qelProxyLogDebugDataWithheld(&mail->header, label, bytes, length,
                                  whole ? &all : spans.data(),
                                  whole ? 1 : static_cast<u32>(spans.size()));
}

void QELProxyMailLogMatched(QELProxyMailContext* mail, u8 side, u64 start, u64 end)
{
    if (mail == nullptr || QELProxyEffectiveLogLevel(&mail->header) < kQELProxyLogLevel_DebugData)
        return;
    const QELProxyData* window = QELProxyMailWindow(mail, side);
    const u8* data = window->buffer + window->dataOffset;
    end = std::min(end, window->dataLength);
    start = std::min(start, end);
    const u32 length = static_cast<u32>(std::min<u64>(end - start, UINT32_MAX));
    std::vector<QELTrafficSpan> spans;
    bool whole = mail->credentialMark != 0;
    if (!whole && side == kQELProxyDirection_FromClient && length > 0) {
        const u64 lineStart = sLineStart(data, start);
        const u64 lineEnd = sLineEnd(data, window->dataLength, end);
        QELTrafficGuard copy = mail->trafficGuard;
        QELTrafficGuardRestartLine(&copy, kQELProxyDirection_FromClient);
        try {
            std::vector<QELTrafficSpan> lineSpans;
            QELTrafficGuardFeed(&copy, kQELProxyDirection_FromClient, data + lineStart,
                                static_cast<u32>(std::min<u64>(lineEnd - lineStart, UINT32_MAX)),
                                &lineSpans);
            sClip(lineSpans, start - lineStart, length, spans);
        } catch (const std::bad_alloc&) {
            whole = true;
        }
        QELTrafficGuardReset(&copy);
    }
    const QELTrafficSpan all{0, length};
    _qelProxyLogDebugDataWithheld(&mail->header, "Matched: ", data + start, length,
                                  whole ? &all : spans.data(),
                                  whole ? 1 : static_cast<u32>(spans.size()));
}

void QELProxyMailSetCredentialMark(QELProxyMailContext* mail, u8 on)
{
    if (mail != nullptr)
        mail->credentialMark = on ? 1 : 0;
}
