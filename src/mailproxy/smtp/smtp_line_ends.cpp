// Turning bare CR and bare LF of an outgoing message into CR LF.
#include "mailproxy/smtp/smtp_line_ends.h"

#include <cstdlib>
#include <cstring>

#include "core/buffers/iovec.h"

namespace {

// Calls `step` with every byte of the vector and the byte after it (-1 at
// the end), across segment borders.
template <typename Step>
void sWalk(const QELIOVec& vector, Step step)
{
    int held = -1;
    for (u32 item = 0; item < vector.count; ++item) {
        const QELIOVecItem& segment = vector.items[item];
        for (u32 at = 0; at < segment.length; ++at) {
            if (held >= 0)
                step(static_cast<u8>(held), segment.data[at]);
            held = segment.data[at];
        }
    }
    if (held >= 0)
        step(static_cast<u8>(held), -1);
}

// LFs in [from, to).
u64 sCountLF(const u8* from, const u8* to)
{
    u64 count = 0;
    for (const void* lf; from < to && (lf = std::memchr(from, '\n', to - from)) != nullptr; ++count)
        from = static_cast<const u8*>(lf) + 1;
    return count;
}

// The CRs not followed by LF and the LFs not preceded by CR, across segment
// borders; jumps from CR to CR, as a message is mostly CR LF lines.
u64 sCountBareEnds(const QELIOVec& vector)
{
    u64 bare = 0;
    bool afterCR = false; // the last segment ended with a CR
    for (u32 item = 0; item < vector.count; ++item) {
        const u8* at = vector.items[item].data;
        const u8* const end = at + vector.items[item].length;
        if (afterCR && at < end) {
            if (*at == '\n')
                ++at; // its CR's LF
            else
                ++bare;
            afterCR = false;
        }
        while (at < end) {
            // No CR in [at, cr): each LF there follows another byte.
            const auto* cr = static_cast<const u8*>(std::memchr(at, '\r', end - at));
            const u8* const stop = cr != nullptr ? cr : end;
            bare += sCountLF(at, stop);
            at = stop;
            if (cr == nullptr)
                break;
            if (cr + 1 == end) {
                afterCR = true;
                at = end;
            } else if (cr[1] == '\n') {
                at = cr + 2;
            } else {
                ++bare;
                at = cr + 1;
            }
        }
    }
    return bare + (afterCR ? 1 : 0);
}

} // namespace

QELError QELProxySMTPNormaliseLineEnds(QELIOVec* vector)
{
    if (vector == nullptr)
        return kQELError_BadParameters;
    // One pass counts what must grow; the message stays untouched when
    // nothing must.
    const u64 added = sCountBareEnds(*vector);
    if (added == 0)
        return kQELError_NoErr;
    const u64 length = u64{QELIOVecCountBytes(vector)} + added;
    if (length > 0xFFFFFFFFu)
        return kQELError_OutOfMemory;
    auto* bytes = static_cast<u8*>(std::malloc(length));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    u64 at = 0;
    int previous = -1;
    sWalk(*vector, [&](u8 byte, int next) {
        if (byte == '\n' && previous != '\r')
            bytes[at++] = '\r';
        bytes[at++] = byte;
        if (byte == '\r' && next != '\n')
            bytes[at++] = '\n';
        previous = byte;
    });
    QELIOVec rewritten{};
    QELIOVecItem item{bytes, static_cast<u32>(length), 0};
    const QELError err = QELIOVecAppendDataItem(&rewritten, &item, kQELIOVecOwned);
    if (err != kQELError_NoErr) {
        std::free(bytes);
        return err;
    }
    QELFreeIOVecData(vector);
    *vector = rewritten;
    return kQELError_NoErr;
}
