// Finding the end of a line in a read window, reading more as needed.
#include "mailproxy/common/mail_line_end.h"

#include <cstring>

#include "core/buffers/byte_window.h"
#include "core/service/tuning_options.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_read_step.h"

namespace {

constexpr u8 kCRLF[] = {'\r', '\n'};

// A CR up to the second-last byte whose next byte is LF.
i64 sScan(const u8* data, u64 length, u64 from)
{
    while (from + 1 < length) {
        const auto* cr = static_cast<const u8*>(std::memchr(data + from, '\r', length - 1 - from));
        if (cr == nullptr)
            return -1;
        const u64 at = static_cast<u64>(cr - data);
        if (data[at + 1] == '\n')
            return static_cast<i64>(at);
        from = at + 1;
    }
    return -1;
}

} // namespace

i64 QELProxyMailFindLineEnd(const QELProxyData* window, u64 from)
{
    if (from >= window->dataLength)
        return -1;
    if (QELProxyGetEsotericOption(kQELProxyOption_LessRegex) != 0)
        return sScan(window->buffer + window->dataOffset, window->dataLength, from);
    return QELProxyDataFindBufferOffset(window, static_cast<i64>(from), kCRLF, sizeof kCRLF);
}

namespace {

// A line that starts at `cursor` and has no CR LF at or before `at` (the
// first CR LF's CR, or -1 for none buffered) is over the bound.
bool sOverLong(const QELProxyData& window, i64 at)
{
    const u64 start = window.cursor;
    if (at >= 0)
        return static_cast<u64>(at) - start > kQELProxyMailMaxLineLength;
    // No CR LF yet: the earliest it can start is the last buffered byte.
    return window.dataLength > start && window.dataLength - 1 - start > kQELProxyMailMaxLineLength;
}

QELError sRefuse(QELProxyMailContext* mail, u8 side)
{
    mail->longLineSide = side == kQELProxyDirection_FromClient
                             ? u8{kQELProxyDirection_FromClient}
                             : u8{kQELProxyDirection_FromServer};
    if (side != kQELProxyDirection_FromClient) {
        // No goodbye either: its reply would be more of the same line.
        mail->state = kQELProxyMailStateClosing;
        mail->serverConnected = 0;
    }
    return kQELError_TooLarge;
}

QELError sReadToLineEnd(QELProxyMailContext* mail, u8 side, bool bounded, u64* lineEnd)
{
    QELProxyData* window = QELProxyMailWindow(mail, side);
    u64 from = window->cursor;
    for (;;) {
        const i64 at = QELProxyMailFindLineEnd(window, from);
        if (bounded && sOverLong(*window, at))
            return sRefuse(mail, side);
        if (at >= 0) {
            *lineEnd = static_cast<u64>(at);
            return kQELError_NoErr;
        }
        const u64 end = window->dataLength;
        from = end > window->cursor ? end - 1 : end;
        const QELError err = QELProxyMailReadStep(mail, side);
        if (err != kQELError_NoErr)
            return err;
    }
}

} // namespace

QELError QELProxyMailReadToLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd)
{
    return sReadToLineEnd(mail, side, true, lineEnd);
}

QELError QELProxyMailReadToMessageLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd)
{
    return sReadToLineEnd(mail, side, false, lineEnd);
}

QELError QELProxyMailSkipLine(QELProxyMailContext* mail, u8 side)
{
    QELProxyData* window = QELProxyMailWindow(mail, side);
    u64 dropped = 0;
    for (;;) {
        const i64 at = QELProxyMailFindLineEnd(window, window->cursor);
        if (at >= 0) {
            window->cursor = static_cast<u64>(at) + 2;
            QELProxyDataDeleteToCursor(window);
            return kQELError_NoErr;
        }
        // Keep a last CR: it may pair with an LF that the next read brings.
        const u64 end = window->dataLength;
        const u64 keep = end > window->cursor && window->buffer[window->dataOffset + end - 1] == '\r'
                             ? 1
                             : 0;
        dropped += end - window->cursor - keep;
        window->cursor = end - keep;
        QELProxyDataDeleteToCursor(window);
        if (dropped > kQELProxyMailMaxLineLength)
            return kQELError_TooLarge;
        const QELError err = QELProxyMailReadStep(mail, side);
        if (err != kQELError_NoErr)
            return err;
    }
}
