// Flattening an I/O vector into one segment and handing its bytes over.
#include "core/buffers/iovec.h"

#include "QELerrors.h"
#include "core/text/string_utils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// References that begin where the previous segment ends are merged into it.
void sMergeTouching(QELIOVec* v)
{
    if (v->count < 2)
        return;
    u32 kept = 0;
    for (u32 i = 1; i < v->count; ++i) {
        QELIOVecItem& previous = v->items[kept];
        const QELIOVecItem& segment = v->items[i];
        const bool touches = reinterpret_cast<uintptr_t>(previous.data) + previous.length ==
                             reinterpret_cast<uintptr_t>(segment.data);
        if (v->kinds[i] == kQELIOVecReference && touches &&
            previous.length <= UINT32_MAX - segment.length) {
            previous.length += segment.length;
            continue;
        }
        ++kept;
        v->items[kept] = segment;
        v->kinds[kept] = v->kinds[i];
    }
    v->count = kept + 1;
}

// Leaves the vector with at most one segment; unchanged bytes on failure.
QELError sFlatten(QELIOVec* v)
{
    sMergeTouching(v);
    if (v->count < 2)
        return kQELError_NoErr;
    u32 total = 0;
    u8* flat = QELIOVecCopyBytes(v, &total);
    if (!flat)
        return kQELError_OutOfMemory;
    // Build the one-segment vector first, so a failure loses nothing.
    QELIOVec single{};
    const QELError err =
        QELIOVecAppendData(&single, flat, total, kQELIOVecOwned);
    if (err) {
        std::free(flat);
        return err;
    }
    QELFreeIOVecData(v);
    *v = single;
    return kQELError_NoErr;
}

} // namespace

u8* QELIOVecCopyBytes(const QELIOVec* v, u32* length)
{
    u64 total = 0;
    for (u32 i = 0; i < v->count; ++i)
        total += v->items[i].length;
    if (total > UINT32_MAX)
        return nullptr;
    u8* flat = static_cast<u8*>(std::malloc(total ? total : 1));
    if (!flat)
        return nullptr;
    u8* at = flat;
    for (u32 i = 0; i < v->count; ++i) {
        if (v->items[i].length)
            std::memcpy(at, v->items[i].data, v->items[i].length);
        at += v->items[i].length;
    }
    *length = static_cast<u32>(total);
    return flat;
}

QELError QELIOVecAllocBuffers(QELIOVec* v)
{
    if (!v)
        return kQELError_BadParameters;
    for (u32 i = 0; i < v->count; ++i) {
        if (v->kinds[i] != kQELIOVecReference)
            continue;
        void* copy = buffdup(v->items[i].data, v->items[i].length);
        if (!copy)
            return kQELError_OutOfMemory;
        v->items[i].data = static_cast<const u8*>(copy);
        v->kinds[i] = kQELIOVecOwned;
    }
    return kQELError_NoErr;
}

QELError QELIOVecPeekData(QELIOVec* v, const u8** data, u32* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    if (!v)
        return kQELError_BadParameters;
    const QELError err = sFlatten(v);
    if (err || v->count == 0)
        return err;
    if (data)
        *data = v->items[0].data;
    if (length)
        *length = v->items[0].length;
    return kQELError_NoErr;
}

QELError QELIOVecEmitBuffer(QELIOVec* v, u8 reset, const u8** data, u32* length, i32* kind)
{
    const u8* bytes = nullptr;
    u32 size = 0;
    i32 owner = kQELIOVecReference;
    QELError err = v ? sFlatten(v) : kQELError_BadParameters;
    if (!err && v->count == 0) {
        bytes = reinterpret_cast<const u8*>("");
    } else if (!err) {
        // Bytes that a reserve keeps alive must outlive the vector.
        if (v->reserve)
            err = QELIOVecAllocBuffers(v);
        if (!err) {
            bytes = v->items[0].data;
            size = v->items[0].length;
            owner = v->kinds[0];
            v->kinds[0] = kQELIOVecReference;
            if (reset)
                v->count = 0;
        }
    }
    if (data)
        *data = bytes;
    if (length)
        *length = size;
    if (kind)
        *kind = owner;
    return err;
}

QELError QELIOVecClaimData(QELIOVec* v, u8** data, u32* length)
{
    if (!v || !data || !length)
        return kQELError_BadParameters;
    *data = nullptr;
    *length = 0;
    const QELError err = sFlatten(v);
    if (err || v->count == 0)
        return err;
    const QELIOVecItem& segment = v->items[0];
    if (v->kinds[0] == kQELIOVecOwned) {
        *data = const_cast<u8*>(segment.data);
        v->kinds[0] = kQELIOVecReference;
    } else {
        void* copy = buffdup(segment.data, segment.length);
        if (!copy)
            return kQELError_OutOfMemory;
        *data = static_cast<u8*>(copy);
    }
    *length = segment.length;
    return kQELError_NoErr;
}
