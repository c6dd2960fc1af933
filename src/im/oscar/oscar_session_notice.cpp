// The session notice (0x206) with its names copied bounded.
#include <cstring>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"
#include "im/oscar/oscar_service.h"

namespace {

// At most size - 1 bytes and a NUL; the rest of the field stays zero.
template <size_t Size>
void sCopyName(char (&field)[Size], const char* name)
{
    if (name != nullptr)
        std::memcpy(field, name, strnlen(name, Size - 1));
}

} // namespace

void qelOSCARSessionNotice(QELProxyContext* context, u16 service, u32 code, const char* ownName,
                           const char* peerName, u32 sessionCount)
{
    if (context == nullptr || context->handler == nullptr)
        return;
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMSessionNotice;
    event.context = context;
    event.data.imSessionNotice.service = service;
    event.data.imSessionNotice.code = code;
    sCopyName(event.data.imSessionNotice.ownScreenName, ownName);
    sCopyName(event.data.imSessionNotice.peerScreenName, peerName);
    event.data.imSessionNotice.sessionCount = sessionCount;
    QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
}
