// Counted blocks, lines and dot-stuffed message lines read at a window's
// cursor, and the cursor's operations.
#include "mailproxy/common/mail_line_reader.h"

#include <algorithm>

#include "core/buffers/byte_window.h"
#include "core/entry_guard.h"
#include "core/log/logging.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_line_end.h"
#include "mailproxy/common/mail_read_step.h"

namespace {

void sSetMatch(QELProxyMailMatch* match, u64 start, u64 end, QELProxyData* window)
{
    *match = {static_cast<i64>(start), static_cast<i64>(end), 0, window};
}

void sUnset(QELProxyMailMatch* match)
{
    if (match != nullptr)
        *match = {-1, -1, 0, nullptr};
}

QELError sReadBuffer(QELProxyContextRef context, u8 side, u32 count, QELProxyMailMatch* match)
{
    QELProxyMailContext* mail = QELProxyMailContextOf(context);
    if (mail == nullptr)
        return kQELError_BadParameters;
    _qelProxyLogDebugData(context, "attempting to read %lu bytes into %s read buffer",
                          static_cast<unsigned long>(count),
                          side == kQELProxyDirection_FromClient ? "client" : "server");
    QELProxyData* window = QELProxyMailWindow(mail, side);
    while (window->dataLength - window->cursor < count) {
        const QELError err = QELProxyMailReadStep(mail, side);
        if (err != kQELError_NoErr)
            return QELProxyLogResult(err, "ProxyLib error: mail1");
    }
    if (match != nullptr)
        sSetMatch(match, window->cursor, window->cursor + count, window);
    window->cursor = std::min(window->cursor + count, window->dataLength);
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyMailReadBuffer(QELProxyContextRef context, u8 side, u32 count,
                                QELProxyMailMatch* match)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sReadBuffer(context, side, count, match); });
}

QELError QELProxyMailReadLine(QELProxyMailContext* mail, u8 side, QELProxyMailMatch* match,
                              u8 advance, u8 wait)
{
    if (mail == nullptr || match == nullptr)
        return kQELError_BadParameters;
    QELProxyData* window = QELProxyMailWindow(mail, side);
    sSetMatch(match, window->cursor, window->cursor, window);
    i64 lineEnd = QELProxyMailFindLineEnd(window, window->cursor);
    if (lineEnd < 0) {
        if (!wait)
            return kQELError_NoErr;
        u64 found = 0;
        const QELError err = QELProxyMailReadToLineEnd(mail, side, &found);
        if (err != kQELError_NoErr)
            return err;
        lineEnd = static_cast<i64>(found);
    }
    match->end = lineEnd + 2;
    if (advance)
        window->cursor = static_cast<u64>(match->end);
    return kQELError_NoErr;
}

QELError QELProxyMailMatchReadByteStuffedLine(QELProxyMailContext* mail, u8 side,
                                              QELProxyMailMatch* endLine,
                                              QELProxyMailMatch* stuffedDot)
{
    sUnset(endLine);
    sUnset(stuffedDot);
    if (mail == nullptr || endLine == nullptr || stuffedDot == nullptr)
        return kQELError_BadParameters;
    u64 lineEnd = 0;
    const QELError err = QELProxyMailReadToMessageLineEnd(mail, side, &lineEnd);
    if (err != kQELError_NoErr)
        return err;
    QELProxyData* window = QELProxyMailWindow(mail, side);
    const u64 start = window->cursor;
    const u64 end = lineEnd + 2;
    window->cursor = std::min(end, window->dataLength);
    const u8* line = window->buffer + window->dataOffset + start;
    if (end - start > 2 && line[0] == '.') {
        if (end - start == 3)
            sSetMatch(endLine, start, end, window); // exactly "." CR LF
        else if (line[1] == '.')
            sSetMatch(stuffedDot, start, start + 1, window);
    }
    return kQELError_NoErr;
}

void QELProxyMailSaveCursor(QELProxyMailContext* mail, u8 side, QELProxyMailMatch* match)
{
    QELProxyData* window = QELProxyMailWindow(mail, side);
    sSetMatch(match, window->cursor, window->cursor, window);
}

const u8* QELProxyMailDataStart(QELProxyMailContext* mail, u8 side)
{
    const QELProxyData* window = QELProxyMailWindow(mail, side);
    return window->buffer + window->dataOffset;
}

void QELProxyMailConsumeReadBuffer(QELProxyMailContext* mail, u8 side)
{
    QELProxyDataDeleteToCursor(QELProxyMailWindow(mail, side));
}
