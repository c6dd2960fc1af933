// Reading an I/O vector: sizes, positions and searches across segments.
#include "core/buffers/iovec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

void sNormalize(const QELIOVec* v, u32 item, u32 offset, u32* itemOut, u32* offsetOut)
{
    while (item < v->count && offset >= v->items[item].length) {
        offset -= v->items[item].length;
        ++item;
    }
    *itemOut = item;
    *offsetOut = offset;
}

// Whether the bytes from (item, offset) on begin with the given bytes,
// reading on through the following segments.
bool sMatchesAt(const QELIOVec* v, u32 item, u32 offset, const u8* bytes, u32 length)
{
    for (; length > 0 && item < v->count; ++item, offset = 0) {
        const QELIOVecItem& segment = v->items[item];
        if (offset >= segment.length)
            continue;
        const u32 n = std::min(segment.length - offset, length);
        if (std::memcmp(segment.data + offset, bytes, n) != 0)
            return false;
        bytes += n;
        length -= n;
    }
    return length == 0;
}

} // namespace

u32 QELIOVecCountBytes(const QELIOVec* v)
{
    if (!v)
        return 0;
    u64 total = 0;
    for (u32 i = 0; i < v->count; ++i)
        total += v->items[i].length;
    return static_cast<u32>(std::min<u64>(total, UINT32_MAX));
}

void QELIOVecNormalizeOffset(const QELIOVec* v, u32 item, u32 offset, u32* itemOut,
                             u32* offsetOut)
{
    u32 i = item;
    u32 o = offset;
    if (v)
        sNormalize(v, item, offset, &i, &o);
    if (itemOut)
        *itemOut = i;
    if (offsetOut)
        *offsetOut = o;
}

bool QELIOVecFindBuffer(const QELIOVec* v, u32 item, u32 offset, const u8* needle, u32 length,
                        u32* itemOut, u32* offsetOut)
{
    if (!v || (!needle && length))
        return false;
    u32 i = 0;
    u32 o = 0;
    sNormalize(v, item, offset, &i, &o);
    bool found = length == 0;
    for (; !found && i < v->count; ++i, o = 0) {
        const QELIOVecItem& segment = v->items[i];
        while (o < segment.length) {
            const void* hit = std::memchr(segment.data + o, needle[0], segment.length - o);
            if (!hit)
                break;
            o = static_cast<u32>(static_cast<const u8*>(hit) - segment.data);
            if (sMatchesAt(v, i, o, needle, length)) {
                found = true;
                break;
            }
            ++o;
        }
        if (found)
            break;
    }
    if (found) {
        if (itemOut)
            *itemOut = i;
        if (offsetOut)
            *offsetOut = o;
    }
    return found;
}

bool QELIOVecStartsWith(const QELIOVec* v, u32 offset, const u8* bytes, u32 length)
{
    if (!v || (!bytes && length))
        return false;
    u32 i = 0;
    u32 o = 0;
    sNormalize(v, 0, offset, &i, &o);
    if (i == v->count && o != 0)
        return false; // the offset lies beyond the end
    return sMatchesAt(v, i, o, bytes, length);
}

bool QELIOVecEndsWith(const QELIOVec* v, const u8* bytes, u32 length)
{
    if (length == 0)
        return true;
    if (!v || !bytes)
        return false;
    for (u32 i = v->count; i-- > 0 && length > 0;) {
        const QELIOVecItem& segment = v->items[i];
        const u32 n = std::min(segment.length, length);
        if (std::memcmp(segment.data + segment.length - n, bytes + length - n, n) != 0)
            return false;
        length -= n;
    }
    return length == 0;
}
