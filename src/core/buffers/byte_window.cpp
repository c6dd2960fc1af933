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

// Releases a buffer the window no longer uses. Only its logical size needs
// wiping: in wipe mode the storage behind it holds nothing but zeros.
void sRelease(const QELProxyData* w, u8* buffer, u64 size)
{
    sWipe(w, buffer, size ? size : 1);
    std::free(buffer);
}

const u8* sData(const QELProxyData* w)
{
    return w->buffer + w->dataOffset;
}

// A window made by hand (a search over a fixed buffer) has no capacity set.
u64 sCapacity(const QELProxyData* w)
{
    return std::max(w->capacity, w->bufferSize);
}

// The storage a logical size of `size` bytes needs. Growing it at least
// doubles it (up to the maximum), so a window that grows step by step moves
// each byte a bounded number of times; it is given back when the size falls
// below a quarter of it or the maximum was lowered beneath it.
u64 sCapacityFor(const QELProxyData* w, u64 size)
{
    const u64 capacity = sCapacity(w);
    if (size > capacity) {
        const u64 doubled = capacity > UINT64_MAX / 2 ? UINT64_MAX : capacity * 2;
        return std::max(size, std::min(doubled, w->maxBufferSize));
    }
    if (size < capacity / 4 || capacity > std::max(size, w->maxBufferSize))
        return size;
    return capacity;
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

// Gives the window a logical size of `size` bytes with the data at `offset`
// (offset + data length <= size). When the capacity rule asks for other
// storage only the data are copied into it and the old storage is released
// (wiped in wipe mode); otherwise the data move in place, if they move at
// all, and the bytes they left are wiped. A failure leaves the window as it
// was.
QELError sPlace(QELProxyData* w, u64 offset, u64 size)
{
    const u64 capacity = sCapacityFor(w, size);
    const u64 length = w->dataLength;
    if (capacity != sCapacity(w)) {
        u8* storage = sAllocate(capacity, w->wipe);
        if (!storage)
            return kQELError_OutOfMemory;
        std::memcpy(storage + offset, sData(w), length);
        sRelease(w, w->buffer, w->bufferSize);
        w->buffer = storage;
        w->capacity = capacity;
    } else if (offset != w->dataOffset) {
        std::memmove(w->buffer + offset, sData(w), length);
        sWipeVacated(w, w->dataOffset, offset, length);
    }
    w->dataOffset = offset;
    w->bufferSize = size;
    return kQELError_NoErr;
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
    u64 size = w->bufferSize;
    if (size < end || (size > w->maxBufferSize && size > end))
        size = end;
    return sPlace(w, offset, size);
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
    w->capacity = size;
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
    // Whatever lay outside the data before, in all of the storage, is given
    // up now.
    const u64 dataEnd = w->dataOffset + w->dataLength;
    sWipe(w, w->buffer, w->dataOffset);
    sWipe(w, w->buffer + dataEnd, sCapacity(w) - dataEnd);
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
    // Data that would not fit at their offset move to the start.
    const u64 offset = w->dataOffset + w->dataLength > size ? 0 : w->dataOffset;
    return sPlace(w, offset, size);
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
