// The host's accessors of read and write events.
#include "core/log/logging.h"
#include "core/service/proxy_context.h"
#include "core/entry_guard.h"

namespace {

const QELProxyWriteBuffer* sWriteBuffer(const QELProxyEvent* event, u32 index)
{
    if (event == nullptr || event->type != kQELProxyEvent_Write ||
        index >= event->data.write.bufferCount || event->data.write.buffers == nullptr)
        return nullptr;
    return &event->data.write.buffers[index];
}

} // namespace

static QELError sReadEventSetBufferSize(QELProxyEvent* readEvent, u32 count)
{
    if (readEvent == nullptr || readEvent->type != kQELProxyEvent_Read ||
        count > readEvent->data.read.capacity) {
        _qelProxyLogCriticalQELError(readEvent != nullptr ? readEvent->context : nullptr,
                                     kQELError_BadParameters,
                                     "unable to set read event buffer size");
        return kQELError_BadParameters;
    }
    _qelProxyLogDebugData(readEvent->context, "setting read event buffer size to: %d", count);
    readEvent->data.read.count = count;
    return kQELError_NoErr;
}

QELError QELProxyReadEventSetBufferSize(QELProxyEvent* readEvent, u32 count)
{
    return qel::Guarded(kQELError_OutOfMemory,
                        [&] { return sReadEventSetBufferSize(readEvent, count); });
}

const u8* QELProxyPeekWriteEventBuffer(QELProxyEvent* writeEvent, u32 index)
{
    const QELProxyWriteBuffer* buffer = sWriteBuffer(writeEvent, index);
    return buffer != nullptr ? buffer->data : nullptr;
}

u32 QELProxyGetWriteEventBufferLength(QELProxyEvent* writeEvent, u32 index)
{
    const QELProxyWriteBuffer* buffer = sWriteBuffer(writeEvent, index);
    return buffer != nullptr ? buffer->length : 0;
}
