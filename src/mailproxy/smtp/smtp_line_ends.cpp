// Turning bare CR and bare LF of an outgoing message into CR LF.
#include "mailproxy/smtp/smtp_line_ends.h"

#include <cstdlib>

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

} // namespace

QELError QELProxySMTPNormaliseLineEnds(QELIOVec* vector)
{
    if (vector == nullptr)
        return kQELError_BadParameters;
    // One pass counts what must grow; the message stays untouched when
    // nothing must.
    u64 added = 0;
    int previous = -1;
    sWalk(*vector, [&](u8 byte, int next) {
        if ((byte == '\r' && next != '\n') || (byte == '\n' && previous != '\r'))
            ++added;
        previous = byte;
    });
    if (added == 0)
        return kQELError_NoErr;
    const u64 length = u64{QELIOVecCountBytes(vector)} + added;
    if (length > 0xFFFFFFFFu)
        return kQELError_OutOfMemory;
    auto* bytes = static_cast<u8*>(std::malloc(length));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    u64 at = 0;
    previous = -1;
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
