// Reading a command's bytes from one side: the side's pushed-back bytes
// first, then read events, with the journal told where the secrets are.
#include <algorithm>
#include <cstring>

#include "core/journal/journal_traffic.h"
#include "core/service/event_dispatch.h"
#include "im/oscar/oscar_context.h"
#include "im/oscar/oscar_secrets.h"
#include "im/oscar/oscar_wire.h"

namespace {

// What the journal's secret finder needs during one read event.
struct FinderState {
    const QELByteStream* stream;
    u8 side;
};

// Marks the secrets of the frame that starts at the stream's first byte, as
// far as the bytes shown have filled it.
void sFindSecrets(void* argument, const u8* bytes, u32 length)
{
    const auto* state = static_cast<const FinderState*>(argument);
    const u8* start = state->stream->bytes;
    if (bytes < start || bytes + length > start + state->stream->length)
        return;
    qelOSCARMarkSecrets(start, static_cast<u32>(bytes + length - start), state->side);
}

QELProxyOSCARPushBack& sPushBack(QELProxyContext* context, u8 side)
{
    return QELProxyOSCARPart(context)->pushBack[side == kQELProxyDirection_FromClient ? 0 : 1];
}

// Hands out up to `wanted` pushed-back bytes into `out`; the count.
u32 sTakePushBack(QELProxyOSCARPushBack& pushBack, u8* out, u32 wanted)
{
    const u32 count = std::min(pushBack.length, wanted);
    if (count == 0)
        return 0;
    std::memcpy(out, pushBack.bytes, count);
    std::memmove(pushBack.bytes, pushBack.bytes + count, pushBack.length - count);
    pushBack.length -= count;
    if (pushBack.length == 0) {
        QELFreeData(pushBack.bytes);
        pushBack.bytes = nullptr;
    }
    return count;
}

} // namespace

QELError sReadFixedLength(QELProxyContext* context, QELByteStream* stream, u8 direction,
                          u16 streamKind)
{
    if (context == nullptr || stream == nullptr || stream->position > stream->length ||
        (direction != kQELProxyDirection_FromClient && direction != kQELProxyDirection_FromServer))
        return kQELError_BadParameters;
    u8* at = stream->bytes + stream->position;
    const u32 missing = stream->length - stream->position;
    u32 filled = sTakePushBack(sPushBack(context, direction), at, missing);
    while (filled < missing) {
        FinderState finder{stream, direction};
        QELProxyJournalSetSecretFinder(sFindSecrets, &finder);
        QELProxyEvent event{};
        event.type = kQELProxyEvent_Read;
        event.context = context;
        event.data.read.direction = direction;
        event.data.read.buffer = at + filled;
        event.data.read.capacity = missing - filled;
        const QELError answer =
            QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
        QELProxyJournalSetSecretFinder(nullptr, nullptr);
        if (answer != kQELError_NoErr)
            return answer;
        if (event.data.read.count == 0)
            return kQELError_NotConnected;
        if (event.data.read.count > missing - filled)
            return kQELError_BadParameters;
        filled += event.data.read.count;
    }
    qelOSCARLogTraffic(context, direction, streamKind, stream->bytes, stream->position, missing,
                       direction);
    return kQELError_NoErr;
}

QELError qelOSCARPushBack(QELProxyContext* context, u8 side, const u8* bytes, u32 length)
{
    if (context == nullptr || (bytes == nullptr && length != 0) ||
        (side != kQELProxyDirection_FromClient && side != kQELProxyDirection_FromServer))
        return kQELError_BadParameters;
    if (length == 0)
        return kQELError_NoErr;
    QELProxyOSCARPushBack& pushBack = sPushBack(context, side);
    if (pushBack.length > 0xFFFFFFFFu - length)
        return kQELError_TooLarge;
    auto* grown = static_cast<u8*>(QELNewData(QELPeekContextMemoryMgr(context->sdkContext),
                                              size_t{pushBack.length} + length));
    if (grown == nullptr)
        return kQELError_OutOfMemory;
    if (pushBack.length != 0)
        std::memcpy(grown, pushBack.bytes, pushBack.length);
    std::memcpy(grown + pushBack.length, bytes, length);
    QELFreeData(pushBack.bytes);
    pushBack.bytes = grown;
    pushBack.length += length;
    return kQELError_NoErr;
}
