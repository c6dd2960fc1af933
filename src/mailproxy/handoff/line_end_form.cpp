// Reading and converting the line ends of a host's message: one pass each.
#include "mailproxy/handoff/line_end_form.h"

#include <cstdlib>

#include "core/buffers/iovec.h"

QELProxyMailLineEnds QELProxyMailLineEndsOf(std::span<const u8> message)
{
    bool sawCR = false;
    bool bareLF = false;
    bool bareCR = false;
    for (size_t at = 0; at < message.size(); ++at) {
        if (message[at] == '\r') {
            sawCR = true;
            bareCR = bareCR || at + 1 == message.size() || message[at + 1] != '\n';
        } else if (message[at] == '\n' && (at == 0 || message[at - 1] != '\r')) {
            bareLF = true;
        }
    }
    if (bareLF && !sawCR)
        return QELProxyMailLineEnds::kBareLF;
    return bareLF || bareCR ? QELProxyMailLineEnds::kMixed : QELProxyMailLineEnds::kCRLF;
}

u8* QELProxyMailCopyWithCRLF(std::span<const u8> message, u32* length)
{
    u64 size = 0;
    for (size_t at = 0; at < message.size(); ++at) {
        const u8 byte = message[at];
        const bool bareLF = byte == '\n' && (at == 0 || message[at - 1] != '\r');
        const bool bareCR = byte == '\r' && (at + 1 == message.size() || message[at + 1] != '\n');
        size += bareLF || bareCR ? 2 : 1;
    }
    if (size > 0xFFFFFFFFu)
        return nullptr;
    auto* copy = static_cast<u8*>(std::malloc(size > 0 ? size : 1));
    if (copy == nullptr)
        return nullptr;
    u64 out = 0;
    for (size_t at = 0; at < message.size(); ++at) {
        const u8 byte = message[at];
        if (byte == '\n' && (at == 0 || message[at - 1] != '\r'))
            copy[out++] = '\r';
        copy[out++] = byte;
        if (byte == '\r' && (at + 1 == message.size() || message[at + 1] != '\n'))
            copy[out++] = '\n';
    }
    *length = static_cast<u32>(size);
    return copy;
}

QELError QELProxyMailAppendWithLF(QELIOVec* output, const QELIOVec& source)
{
    const u32 total = QELIOVecCountBytes(&source);
    auto* bytes = static_cast<u8*>(std::malloc(total > 0 ? total : 1));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    // A CR is held back until the next byte shows whether it ends a line;
    // segment borders may fall between the two.
    u32 out = 0;
    bool heldCR = false;
    for (u32 item = 0; item < source.count; ++item) {
        const QELIOVecItem& segment = source.items[item];
        for (u32 at = 0; at < segment.length; ++at) {
            const u8 byte = segment.data[at];
            if (heldCR && byte != '\n')
                bytes[out++] = '\r';
            heldCR = byte == '\r';
            if (!heldCR)
                bytes[out++] = byte;
        }
    }
    if (heldCR)
        bytes[out++] = '\r';
    if (out == 0) {
        std::free(bytes);
        return kQELError_NoErr;
    }
    QELIOVecItem item{bytes, out, 0};
    const QELError err = QELIOVecAppendDataItem(output, &item, kQELIOVecOwned);
    if (err != kQELError_NoErr)
        std::free(bytes);
    return err;
}
