// Byte windows: placing, resizing, searching and cutting the data, and the
// wipe mode that zeroes every byte a window gives up.
#include "core/buffers/byte_window.h"

#include "QELerrors.h"
#include "core/journal/journal.h"
#include "core/buffers/test_seams.h"
#include "core/log/logging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <string_view>

namespace {

// Buffers always hold at least one byte so that a window of size 0 still
// owns a valid pointer and realloc never frees behind our back. In wipe mode
// they start zeroed, so nothing but data is ever left in them.
u8* sAllocate(u64 size, bool zeroed)
{
    return static_cast<u8*>(zeroed ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1));
}

// Zeroes a range the window gives up (wipe mode only).
void sWipe(const QELProxyData* w, u8* bytes, u64 length)
{
    if (!w->wipe || length == 0)
        return;
    explicit_bzero(bytes, length);
    if (QELProxyDataTestObserveWipe)
        QELProxyDataTestObserveWipe(bytes, length);
}

// Releases a buffer the window no longer uses.
void sRelease(const QELProxyData* w, u8* buffer, u64 size)
{
    sWipe(w, buffer, size ? size : 1);
    std::free(buffer);
}

// Resizes the buffer keeping its first bytes; in wipe mode by allocating,
// copying, zeroing and freeing, so the old bytes never stay behind unwiped.
bool sResize(QELProxyData* w, u64 size)
{
    if (!w->wipe) {
        void* resized = std::realloc(w->buffer, size ? size : 1);
        if (!resized)
            return false;
        w->buffer = static_cast<u8*>(resized);
    } else {
        u8* resized = sAllocate(size, true);
        if (!resized)
            return false;
        std::memcpy(resized, w->buffer, std::min(size, w->bufferSize));
        sRelease(w, w->buffer, w->bufferSize);
        w->buffer = resized;
    }
    w->bufferSize = size;
    return true;
}

// After `length` bytes moved from `from` to `to` inside the buffer, zeroes
// the part of the old place the new one does not cover.
void sWipeVacated(QELProxyData* w, u64 from, u64 to, u64 length)
{
    if (from == to || length == 0)
        return;
    if (to < from) {
        const u64 start = std::max(to + length, from);
        sWipe(w, w->buffer + start, from + length - start);
    } else {
        sWipe(w, w->buffer + from, std::min(to, from + length) - from);
    }
}

// Moves the data to a new offset, pulled back so that they end within the
// maximum, and fits the buffer to them: grown when too small, shrunk when
// above the maximum. keepEnd is a size the buffer must not shrink below.
// A failure leaves the window as it was.
QELError sPlaceData(QELProxyData* w, u64 offset, u64 keepEnd = 0)
{
    const u64 length = w->dataLength;
    if (offset + length > w->maxBufferSize) {
        const u64 excess = offset + length - w->maxBufferSize;
        offset = excess < offset ? offset - excess : 0;
    }
    const u64 end = std::max(offset + length, keepEnd);
    const u64 fromOffset = w->dataOffset;
    if (w->bufferSize < end) {
        if (!sResize(w, end))
            return kQELError_OutOfMemory;
        std::memmove(w->buffer + offset, w->buffer + fromOffset, length);
        sWipeVacated(w, fromOffset, offset, length);
    } else if (w->bufferSize > w->maxBufferSize && w->bufferSize > end) {
        u8* smaller = sAllocate(end, w->wipe);
        if (!smaller)
            return kQELError_OutOfMemory;
        std::memcpy(smaller + offset, w->buffer + fromOffset, length);
        sRelease(w, w->buffer, w->bufferSize);
        w->buffer = smaller;
        w->bufferSize = end;
    } else {
        std::memmove(w->buffer + offset, w->buffer + fromOffset, length);
        sWipeVacated(w, fromOffset, offset, length);
    }
    w->dataOffset = offset;
    return kQELError_NoErr;
}

const u8* sData(const QELProxyData* w)
{
    return w->buffer + w->dataOffset;
}

// Journal integers are 32-bit: larger sizes show as the largest one.
i32 sJournalSize(u64 size)
{
    return static_cast<i32>(std::min<u64>(size, INT32_MAX));
}

// Why a resize was refused, for the debug journal.
void sJournalRefusal(const QELProxyData* w, u64 requested, u8 adjust)
{
    if (QELDBG_Procs() == nullptr)
        return;
    const u64 node = QELDBG_NewNode("small-buffer-cause", QELDBG_GetJournal());
    QELDBG_SetInteger(node, "size", sJournalSize(w->bufferSize));
    QELDBG_SetInteger(node, "max-size", sJournalSize(w->maxBufferSize));
    QELDBG_SetInteger(node, "req-size", sJournalSize(requested));
    QELDBG_SetInteger(node, "adjust", adjust);
    QELDBG_EndNode(node);
}

} // namespace

QELError QELProxyNewData(u64 size, u64 maximum, QELProxyData** out)
{
    if (!out)
        return kQELError_BadParameters;
    *out = nullptr;
    auto* w = static_cast<QELProxyData*>(std::calloc(1, sizeof(QELProxyData)));
    if (!w)
        return kQELError_OutOfMemory;
    w->buffer = sAllocate(size, false);
    if (!w->buffer) {
        std::free(w);
        return kQELError_OutOfMemory;
    }
    w->bufferSize = size;
    w->maxBufferSize = maximum;
    *out = w;
    return kQELError_NoErr;
}

void QELProxyFreeData(QELProxyData* window)
{
    if (!window)
        return;
    sRelease(window, window->buffer, window->bufferSize);
    std::free(window);
}

void QELProxyDataSetWipe(QELProxyData* w, u8 on)
{
    if (!w)
        return;
    w->wipe = on ? 1 : 0;
    // Whatever lay outside the data before is given up now.
    const u64 dataEnd = w->dataOffset + w->dataLength;
    sWipe(w, w->buffer, w->dataOffset);
    sWipe(w, w->buffer + dataEnd, w->bufferSize - dataEnd);
}

QELError QELProxyDataSetBufferSize(QELProxyData* w, u64 size, u8 adjust)
{
    if (!w)
        return kQELError_BadParameters;
    if (size > w->maxBufferSize) {
        if (!adjust || w->maxBufferSize <= w->bufferSize) {
            sJournalRefusal(w, size, adjust);
            return QELProxyLogResult(kQELError_BufferTooSmall, "ProxyLib error: proxy1");
        }
        size = w->maxBufferSize;
    }
    if (size < w->dataLength) {
        if (!adjust) {
            sJournalRefusal(w, size, adjust);
            return QELProxyLogResult(kQELError_BufferTooSmall, "ProxyLib error: proxy2");
        }
        size = w->dataLength;
    }
    if (w->dataOffset + w->dataLength > size) {
        u8* moved = sAllocate(size, w->wipe);
        if (!moved)
            return kQELError_OutOfMemory;
        std::memcpy(moved, sData(w), w->dataLength);
        sRelease(w, w->buffer, w->bufferSize);
        w->buffer = moved;
        w->bufferSize = size;
        w->dataOffset = 0;
    } else if (!sResize(w, size)) {
        return kQELError_OutOfMemory;
    }
    return kQELError_NoErr;
}

QELError QELProxyDataSetSize(QELProxyData* w, u64 length)
{
    if (!w)
        return kQELError_BadParameters;
    if (length > w->bufferSize)
        return QELProxyLogResult(kQELError_BufferTooSmall, "ProxyLib error: proxy3");
    if (w->dataOffset + length > w->bufferSize) {
        const QELError err = sPlaceData(w, 0, length);
        if (err)
            return err;
    }
    if (length < w->dataLength)
        sWipe(w, w->buffer + w->dataOffset + length, w->dataLength - length);
    w->dataLength = length;
    w->cursor = std::min(w->cursor, length);
    return kQELError_NoErr;
}

QELError QELProxyDataSetMaxBufferSize(QELProxyData* w, u64 maximum)
{
    if (!w)
        return kQELError_BadParameters;
    const u64 previous = w->maxBufferSize;
    w->maxBufferSize = maximum;
    const QELError err = sPlaceData(w, w->dataOffset);
    if (err)
        w->maxBufferSize = previous;
    return err;
}

QELError QELProxyDataWriteBuffer(QELProxyData* w, u8** position, u32* room)
{
    if (!w || !position || !room)
        return kQELError_BadParameters;
    *position = nullptr;
    *room = 0;
    if (w->dataOffset + w->dataLength == w->bufferSize && w->dataOffset > 0) {
        const QELError err = sPlaceData(w, 0);
        if (err)
            return err;
    }
    // Re-placing may have shrunk a buffer that stood above the maximum.
    const u64 tail = w->bufferSize - (w->dataOffset + w->dataLength);
    if (tail == 0)
        return QELProxyLogResult(kQELError_BufferTooSmall, "ProxyLib error: proxy4");
    *position = w->buffer + w->dataOffset + w->dataLength;
    *room = static_cast<u32>(std::min<u64>(tail, UINT32_MAX));
    return kQELError_NoErr;
}

i64 QELProxyDataFindBufferOffset(const QELProxyData* w, i64 start, const u8* needle, i64 length)
{
    if (!w || !needle || start < 0 || length <= 0 || static_cast<u64>(start) > w->dataLength)
        return -1;
    // Scans for the first byte, then compares the whole needle.
    const std::string_view data(reinterpret_cast<const char*>(sData(w)), w->dataLength);
    const size_t hit = data.find(reinterpret_cast<const char*>(needle), static_cast<size_t>(start),
                                 static_cast<size_t>(length));
    return hit == std::string_view::npos ? -1 : static_cast<i64>(hit);
}

i64 QELProxyDataFindLastBufferOffset(const QELProxyData* w, i64 start, const u8* needle,
                                     u32 length)
{
    if (!w || !needle || start < 0 || length == 0 || static_cast<u64>(start) > w->dataLength)
        return -1;
    const std::string_view hay(reinterpret_cast<const char*>(sData(w)) + start,
                               w->dataLength - start);
    const size_t hit = hay.rfind(reinterpret_cast<const char*>(needle), std::string_view::npos,
                                 length);
    return hit == std::string_view::npos ? -1 : start + static_cast<i64>(hit);
}

u64 QELProxyDataCountMatches(const QELProxyData* w, i64 start, const u8* needle, i64 length)
{
    u64 count = 0;
    for (i64 at = QELProxyDataFindBufferOffset(w, start, needle, length); at >= 0;
         at = QELProxyDataFindBufferOffset(w, at + length, needle, length))
        ++count;
    return count;
}

void QELProxyDataDeleteFromOffset(QELProxyData* w, u64 offset, u64 count)
{
    if (!w || offset >= w->dataLength)
        return;
    count = std::min(count, w->dataLength - offset);
    if (w->cursor >= offset + count)
        w->cursor -= count;
    else if (w->cursor > offset)
        w->cursor = offset;
    u8* data = w->buffer + w->dataOffset;
    std::memmove(data + offset, data + offset + count, w->dataLength - offset - count);
    w->dataLength -= count;
    sWipe(w, data + w->dataLength, count);
}

void QELProxyDataDeleteToCursor(QELProxyData* w)
{
    if (!w)
        return;
    const u64 consumed = std::min(w->cursor, w->dataLength);
    sWipe(w, w->buffer + w->dataOffset, consumed);
    w->dataLength -= consumed;
    w->dataOffset = w->dataLength ? w->dataOffset + consumed : 0;
    w->cursor = 0;
}
