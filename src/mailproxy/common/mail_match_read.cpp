// Lines matched against POSIX patterns at a window's cursor, and the
// handlers of the read-a-further-line and send-a-range records.
#include "mailproxy/common/mail_match_read.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core/buffers/byte_window.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/common/mail_traffic_log.h"
#include "mailproxy/common/test_seams.h"

namespace {

bool sTookPart(const QELRegMatch& pair)
{
    return pair.start >= 0 && pair.end >= pair.start;
}

QELError sMatchLine(QELProxyMailContext* mail, u8 side, const QELRegEx* regex, i16 eflags,
                    const char* spec, va_list outs)
{
    u64 lineEnd = 0;
    QELError err = QELProxyMailReadToLineEnd(mail, side, &lineEnd);
    if (err != kQELError_NoErr)
        return err;
    QELProxyData* window = QELProxyMailWindow(mail, side);
    const u32 slots = QELProxyMailTestAskAllRegisters && QELProxyMailTestAskAllRegisters()
                          ? regex->nsub + 1
                          : QELProxyRegSpecRegisters(spec, regex->nsub);
    // Patterns rarely have many groups: keep the pairs on the stack then.
    QELRegMatch local[16];
    QELRegMatch* pairs = local;
    if (slots > std::size(local)) {
        pairs = static_cast<QELRegMatch*>(std::calloc(slots, sizeof(QELRegMatch)));
        if (pairs == nullptr)
            return kQELError_OutOfMemory;
    }
    pairs[0] = {static_cast<i64>(window->cursor), static_cast<i64>(lineEnd + 2)};
    const char* data = reinterpret_cast<const char*>(window->buffer + window->dataOffset);
    err = QELRegExec(regex, data, slots, pairs,
                     static_cast<u16>(eflags) | kQELReg_StartEnd);
    if (err == kQELError_NoErr) {
        if (sTookPart(pairs[0]))
            QELProxyMailLogMatched(mail, side, static_cast<u64>(pairs[0].start),
                                   static_cast<u64>(pairs[0].end));
        err = QELProxyRegParseMatches(window, slots, pairs, spec, outs);
    }
    if (err == kQELError_NoErr) {
        // A continuation handler moved group 0's end to where it read to.
        const u64 end = pairs[0].end > 0 ? static_cast<u64>(pairs[0].end) : 0;
        window->cursor = std::min(end, window->dataLength);
    }
    if (pairs != local)
        std::free(pairs);
    return err;
}

QELError sReadLineHandler(void* /*source*/, u32 /*nmatch*/, QELRegMatch* pairs, u32 group,
                          const char* spec, va_list outs, void* record)
{
    const auto* callback = static_cast<const QELProxyMailMatchReadLineCallback*>(record);
    if (!sTookPart(pairs[group]))
        return kQELError_NoErr;
    if (spec[1] != '\0')
        return kQELError_BadParameters; // the further line's outputs come last
    QELProxyData* window = QELProxyMailWindow(callback->mail, callback->side);
    window->cursor = std::min(static_cast<u64>(std::max<i64>(pairs[0].end, 0)),
                              window->dataLength);
    const QELError err = QELProxyMailMatchReadLinev(callback->mail, callback->side,
                                                    callback->regex, callback->flags,
                                                    callback->spec, outs);
    if (err == kQELError_NoErr)
        pairs[0].end = static_cast<i64>(window->cursor);
    return err;
}

QELError sSendHandler(void* source, u32 /*nmatch*/, QELRegMatch* pairs, u32 group,
                      const char* /*spec*/, va_list /*outs*/, void* record)
{
    const auto* callback = static_cast<const QELProxyMailMatchSendCallback*>(record);
    const QELRegMatch& pair = pairs[group];
    if (!sTookPart(pair))
        return kQELError_NoErr;
    const auto* window = static_cast<const QELProxyData*>(source);
    const u64 end = std::min(static_cast<u64>(pair.end), window->dataLength);
    const u64 start = callback->fromDataStart ? 0 : std::min(static_cast<u64>(pair.start), end);
    const u8* bytes = window->buffer + window->dataOffset + start;
    const u32 length = static_cast<u32>(end - start);
    return callback->flush
               ? QELProxyMailSendBufferFlush(callback->mail, callback->direction, bytes, length)
               : QELProxyMailSendBufferNoFlush(callback->mail, callback->direction, bytes, length);
}

} // namespace

QELError QELProxyMailMatchReadLinev(QELProxyMailContext* mail, u8 side, const QELRegEx* regex,
                                    i16 eflags, const char* spec, va_list outs)
{
    if (mail == nullptr || regex == nullptr)
        return kQELError_BadParameters;
    va_list copy;
    va_copy(copy, outs);
    const QELError err = sMatchLine(mail, side, regex, eflags, spec, copy);
    va_end(copy);
    return err;
}

QELError QELProxyMailMatchReadLine(QELProxyMailContext* mail, u8 side, const QELRegEx* regex,
                                   i16 eflags, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(mail, side, regex, eflags, spec, outs);
    va_end(outs);
    return err;
}

QELProxyMailMatchReadLineCallback* QELProxyMailMatchReadLineCallbackInit(
    QELProxyMailMatchReadLineCallback* record, QELProxyMailContext* mail, u8 side,
    const QELRegEx* regex, i16 flags, const char* spec)
{
    *record = {&sReadLineHandler, mail, side, regex, flags, spec};
    return record;
}

QELProxyMailMatchSendCallback* QELProxyMailMatchSendCallbackInit(
    QELProxyMailMatchSendCallback* record, QELProxyMailContext* mail, u8 direction,
    u8 fromDataStart, u8 flush)
{
    *record = {&sSendHandler, mail, direction, fromDataStart, flush};
    return record;
}
