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

QELError QELProxyMailReadToLineEnd(QELProxyMailContext* mail, u8 side, u64* lineEnd)
{
    QELProxyData* window = QELProxyMailWindow(mail, side);
    u64 from = window->cursor;
    for (;;) {
        const i64 at = QELProxyMailFindLineEnd(window, from);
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
