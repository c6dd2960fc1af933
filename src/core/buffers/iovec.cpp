// Storage, insertion, moves and release of I/O vector segments.
#include "core/buffers/iovec.h"

#include "QELerrors.h"
#include "QELsdk.h"
#include "core/text/string_utils.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

// The arrays are allocated for a capacity derived from the count alone (the
// next power of two, at least 4), so that appending stays amortised O(1)
// without a capacity field in the record. Every allocation holds at least
// sCapacity(count) slots; a count that drops (flattening, emitting) keeps
// that true.
u64 sCapacity(u64 count)
{
    return count == 0 ? 0 : std::max<u64>(4, std::bit_ceil(count));
}

bool sGrowTo(QELIOVec* v, u64 needed)
{
    if (needed > UINT32_MAX)
        return false;
    if (needed <= sCapacity(v->count))
        return true;
    const u64 slots = sCapacity(needed);
    void* items = std::realloc(v->items, slots * sizeof(QELIOVecItem));
    if (!items)
        return false;
    v->items = static_cast<QELIOVecItem*>(items);
    void* kinds = std::realloc(v->kinds, slots * sizeof(i32));
    if (!kinds)
        return false;
    v->kinds = static_cast<i32*>(kinds);
    return true;
}

bool sTouches(const QELIOVecItem& before, const u8* after)
{
    return after && reinterpret_cast<uintptr_t>(before.data) + before.length ==
                        reinterpret_cast<uintptr_t>(after);
}

bool sFits(u32 a, u32 b)
{
    return a <= UINT32_MAX - b;
}

enum class Placed { Merged, MergedForward, Inserted, Released };

struct Insertion {
    bool mayMergeForward = true;
    bool capacityReady = false; // the caller already made room
    Placed placed = Placed::Inserted;
};

QELError sInsertItem(QELIOVec* v, u32 index, QELIOVecItem* item, i32 kind, Insertion& how)
{
    const u32 p = std::min(index, v->count);
    const u32 length = item->length;
    if (kind == kQELIOVecReference && p > 0 && sTouches(v->items[p - 1], item->data) &&
        sFits(v->items[p - 1].length, length)) {
        v->items[p - 1].length += length;
        how.placed = Placed::Merged;
        return kQELError_NoErr;
    }
    if (how.mayMergeForward && p < v->count && v->kinds[p] == kQELIOVecReference &&
        sTouches(*item, v->items[p].data) && sFits(v->items[p].length, length)) {
        v->items[p].data = item->data;
        v->items[p].length += length;
        v->kinds[p] = kind;
        how.placed = Placed::MergedForward;
        return kQELError_NoErr;
    }
    if (length == 0) {
        QELFreeIOVecMem(const_cast<u8*>(item->data), kind);
        item->data = nullptr;
        how.placed = Placed::Released;
        return kQELError_NoErr;
    }
    if (!how.capacityReady && !sGrowTo(v, u64{v->count} + 1))
        return kQELError_OutOfMemory;
    std::memmove(v->items + p + 1, v->items + p, (v->count - p) * sizeof(QELIOVecItem));
    std::memmove(v->kinds + p + 1, v->kinds + p, (v->count - p) * sizeof(i32));
    v->items[p] = *item;
    v->kinds[p] = kind;
    ++v->count;
    how.placed = Placed::Inserted;
    return kQELError_NoErr;
}

void sDropArrays(QELIOVec* v)
{
    std::free(v->items);
    std::free(v->kinds);
    v->items = nullptr;
    v->kinds = nullptr;
    v->count = 0;
}

QELError sMove(QELIOVec* destination, u32 index, QELIOVec* source);

// Gives destination the buffers of a reserve: merged into its own reserve,
// or, when that cannot grow, chained behind it, so nothing is lost.
void sAdoptReserve(QELIOVec* destination, QELIOVec* reserve)
{
    if (!destination->reserve) {
        destination->reserve = reserve;
        return;
    }
    if (sMove(destination->reserve, destination->reserve->count, reserve) == kQELError_NoErr) {
        std::free(reserve);
        return;
    }
    QELIOVec* last = destination->reserve;
    while (last->reserve)
        last = last->reserve;
    last->reserve = reserve;
}

// Fails only before anything moved.
QELError sMove(QELIOVec* destination, u32 index, QELIOVec* source)
{
    const u32 p = std::min(index, destination->count);
    const u32 n = source->count;
    if (n) {
        if (!sGrowTo(destination, u64{destination->count} + n))
            return kQELError_OutOfMemory;
        const u32 tail = destination->count - p;
        std::memmove(destination->items + p + n, destination->items + p,
                     tail * sizeof(QELIOVecItem));
        std::memmove(destination->kinds + p + n, destination->kinds + p, tail * sizeof(i32));
        std::memcpy(destination->items + p, source->items, n * sizeof(QELIOVecItem));
        std::memcpy(destination->kinds + p, source->kinds, n * sizeof(i32));
        destination->count += n;
    }
    sDropArrays(source);
    if (QELIOVec* reserve = source->reserve) {
        source->reserve = nullptr;
        sAdoptReserve(destination, reserve);
    }
    return kQELError_NoErr;
}

} // namespace

QELIOVec* QELNewIOVec()
{
    return static_cast<QELIOVec*>(std::calloc(1, sizeof(QELIOVec)));
}

void QELFreeIOVecMem(void* data, i32 kind)
{
    if (kind == kQELIOVecOwned) {
        std::free(data);
    } else if (kind == kQELIOVecOwnedBySDK && data) {
        QELFreeData(data);
    }
}

void QELFreeIOVecData(QELIOVec* v)
{
    if (!v)
        return;
    for (u32 i = 0; i < v->count; ++i)
        QELFreeIOVecMem(const_cast<u8*>(v->items[i].data), v->kinds[i]);
    sDropArrays(v);
    QELFreeIOVec(v->reserve);
    v->reserve = nullptr;
}

void QELFreeIOVec(QELIOVec* v)
{
    if (!v)
        return;
    QELFreeIOVecData(v);
    std::free(v);
}

QELError QELIOVecInsertDataItem(QELIOVec* v, u32 index, QELIOVecItem* item, i32 kind)
{
    if (!v || !item || (!item->data && item->length))
        return kQELError_BadParameters;
    Insertion how;
    return sInsertItem(v, index, item, kind, how);
}

QELError QELIOVecAppendDataItem(QELIOVec* v, QELIOVecItem* item, i32 kind)
{
    return QELIOVecInsertDataItem(v, v ? v->count : 0, item, kind);
}

QELError QELIOVecInsertData(QELIOVec* v, u32 index, const void* data, u32 length, i32 kind)
{
    QELIOVecItem item{static_cast<const u8*>(data), length, 0};
    return QELIOVecInsertDataItem(v, index, &item, kind);
}

QELError QELIOVecAppendData(QELIOVec* v, const void* data, u32 length, i32 kind)
{
    return QELIOVecInsertData(v, v ? v->count : 0, data, length, kind);
}

QELError QELIOVecInsertDataCopy(QELIOVec* v, u32 index, const void* data, u32 length, u8 copy)
{
    if (!copy)
        return QELIOVecInsertData(v, index, data, length, kQELIOVecReference);
    if (!v || (!data && length))
        return kQELError_BadParameters;
    void* owned = buffdup(data, length);
    if (!owned)
        return kQELError_OutOfMemory;
    const QELError err = QELIOVecInsertData(v, index, owned, length, kQELIOVecOwned);
    if (err)
        std::free(owned);
    return err;
}

QELError QELIOVecAppendDataCopy(QELIOVec* v, const void* data, u32 length, u8 copy)
{
    return QELIOVecInsertDataCopy(v, v ? v->count : 0, data, length, copy);
}

QELError QELIOVecInsertFormattedDatav(QELIOVec* v, u32 index, const char* format, va_list args)
{
    if (!v || !format)
        return kQELError_BadParameters;
    char* text = nullptr;
    const int length = vasprintf(&text, format, args);
    if (length < 0)
        return kQELError_OutOfMemory;
    const QELError err = QELIOVecInsertData(v, index, text, static_cast<u32>(length),
                                            kQELIOVecOwned);
    if (err)
        std::free(text);
    return err;
}

QELError QELIOVecInsertFormattedData(QELIOVec* v, u32 index, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err = QELIOVecInsertFormattedDatav(v, index, format, args);
    va_end(args);
    return err;
}

QELError QELIOVecAppendFormattedDatav(QELIOVec* v, const char* format, va_list args)
{
    return QELIOVecInsertFormattedDatav(v, v ? v->count : 0, format, args);
}

QELError QELIOVecAppendFormattedData(QELIOVec* v, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const QELError err = QELIOVecAppendFormattedDatav(v, format, args);
    va_end(args);
    return err;
}

QELError QELIOVecInsertIOVec(QELIOVec* destination, u32 index, QELIOVec* source)
{
    if (!destination || !source || destination == source)
        return kQELError_BadParameters;
    return sMove(destination, index, source);
}

QELError QELIOVecAppendIOVec(QELIOVec* destination, QELIOVec* source)
{
    return QELIOVecInsertIOVec(destination, destination ? destination->count : 0, source);
}

namespace {

QELError sInsertFlatCopy(QELIOVec* destination, u32 index, const QELIOVec* source)
{
    u32 total = 0;
    u8* flat = QELIOVecCopyBytes(source, &total);
    if (!flat)
        return kQELError_OutOfMemory;
    const QELError err = QELIOVecInsertData(destination, index, flat, total, kQELIOVecOwned);
    if (err)
        std::free(flat);
    return err;
}

// Each segment goes in as a reference right after the previous one. Only
// the last may merge into the segment that follows the insertion point;
// an earlier one doing so would put the later segments behind those bytes.
QELError sInsertReferences(QELIOVec* destination, u32 index, const QELIOVec* source)
{
    u32 n = 0;
    u32 last = 0;
    for (u32 i = 0; i < source->count; ++i) {
        if (source->items[i].length) {
            ++n;
            last = i;
        }
    }
    if (n == 0)
        return kQELError_NoErr;
    // Inserting a vector into itself reads the segments from a snapshot.
    QELIOVecItem* snapshot = nullptr;
    const QELIOVecItem* items = source->items;
    if (destination == source) {
        snapshot = static_cast<QELIOVecItem*>(std::malloc(source->count * sizeof(QELIOVecItem)));
        if (!snapshot)
            return kQELError_OutOfMemory;
        std::memcpy(snapshot, source->items, source->count * sizeof(QELIOVecItem));
        items = snapshot;
    }
    const u32 sourceCount = source->count;
    if (!sGrowTo(destination, u64{destination->count} + n)) {
        std::free(snapshot);
        return kQELError_OutOfMemory;
    }
    u32 p = std::min(index, destination->count);
    for (u32 i = 0; i <= last && i < sourceCount; ++i) {
        if (!items[i].length)
            continue;
        QELIOVecItem item = items[i];
        Insertion how;
        how.mayMergeForward = i == last;
        how.capacityReady = true;
        sInsertItem(destination, p, &item, kQELIOVecReference, how);
        if (how.placed == Placed::Inserted)
            ++p;
    }
    std::free(snapshot);
    return kQELError_NoErr;
}

} // namespace

QELError QELIOVecInsertIOVecCopy(QELIOVec* destination, u32 index, const QELIOVec* source,
                                 u8 copy)
{
    if (!destination || !source)
        return kQELError_BadParameters;
    return copy ? sInsertFlatCopy(destination, index, source)
                : sInsertReferences(destination, index, source);
}

QELError QELIOVecAppendIOVecCopy(QELIOVec* destination, const QELIOVec* source, u8 copy)
{
    return QELIOVecInsertIOVecCopy(destination, destination ? destination->count : 0, source,
                                   copy);
}

QELError QELIOVecReserveAndClear(QELIOVec* v)
{
    if (!v)
        return kQELError_BadParameters;
    u32 owned = 0;
    for (u32 i = 0; i < v->count; ++i)
        owned += v->kinds[i] != kQELIOVecReference;
    if (owned) {
        if (!v->reserve && !(v->reserve = QELNewIOVec()))
            return kQELError_OutOfMemory;
        if (!sGrowTo(v->reserve, u64{v->reserve->count} + owned))
            return kQELError_OutOfMemory;
    }
    QELIOVec* reserve = v->reserve;
    for (u32 i = v->count; i-- > 0;) {
        if (v->kinds[i] == kQELIOVecReference)
            continue;
        reserve->items[reserve->count] = v->items[i];
        reserve->kinds[reserve->count] = v->kinds[i];
        ++reserve->count;
    }
    sDropArrays(v);
    return kQELError_NoErr;
}

QELError QELIOVecAddIOVecToReserve(QELIOVec* destination, QELIOVec* source)
{
    if (!destination || !source || destination == source)
        return kQELError_BadParameters;
    const QELError err = QELIOVecReserveAndClear(source);
    if (err)
        return err;
    return sMove(destination, destination->count, source);
}
