#include "core/service/debug_service.h"

#include "core/journal/journal.h"
#include "core/service/proxy_context.h"
#include "core/service/service_registry.h"
#include "core/service/service_table.h"

namespace {

// Console input: one read from the client, answered with at most `size` bytes.
QELError sConsoleRead(QELDBG_Console* /*console*/, u8* buffer, u32 size, u32* count, void* user)
{
    auto* context = static_cast<QELProxyContext*>(user);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Read;
    event.context = context;
    event.data.read.direction = kQELProxyDirection_FromClient;
    event.data.read.buffer = buffer;
    event.data.read.count = size;
    event.data.read.capacity = size;
    const QELError err = context->handler(&event, context->userValue);
    if (err != kQELError_NoErr && err != kQELError_ConsoleRead)
        return err;
    if (event.data.read.count == 0)
        return kQELError_NotConnected;
    *count = event.data.read.count;
    return err;
}

QELError sConsoleWrite(QELDBG_Console* /*console*/, const u8* bytes, u32 length, void* user)
{
    auto* context = static_cast<QELProxyContext*>(user);
    QELProxyWriteBuffer buffer{const_cast<u8*>(bytes), length};
    QELProxyEvent event{};
    event.type = kQELProxyEvent_Write;
    event.context = context;
    event.data.write.direction = kQELProxyDirection_ToClient;
    event.data.write.bufferCount = 1;
    event.data.write.buffers = &buffer;
    return context->handler(&event, context->userValue);
}

constexpr QELProxyServiceRoutines kDebugRoutines = {
    sizeof(QELProxyContext), nullptr, nullptr, QELProxyDebugNewContext,
    QELProxyDebugFreeContext, QELProxyDebugFilterStream, nullptr,
};

} // namespace

QELError QELProxyDebugNewContext(QELProxyContext* /*context*/)
{
    return kQELError_NoErr;
}

void QELProxyDebugFreeContext(QELProxyContext* /*context*/) {}

QELError QELProxyDebugFilterStream(QELProxyContext* context)
{
    const QELDBG_DyndebugProcs* procs = QELDBG_Procs();
    if (procs == nullptr)
        return kQELError_NotAvailable;
    return procs->Console(&sConsoleRead, &sConsoleWrite, nullptr, nullptr, context);
}

void QELProxyRegisterDebugService()
{
    const int row = QELProxyFindServiceRow(kQELProxyService_Debug);
    if (row >= 0 && QELProxyRegisteredService(static_cast<u16>(row)) == nullptr)
        QELProxyRegisterService(kQELProxyService_Debug, &kDebugRoutines);
}
