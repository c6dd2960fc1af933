// Raising the IM log event.
#include "im/buddy/im_log.h"

#include <cstdarg>

#include "core/service/event_dispatch.h"
#include "core/service/proxy_context.h"

QELError qelProxyIMLog(QELProxyContext* context, u32 category, u32 code, ...)
{
    if (context == nullptr || context->handler == nullptr)
        return kQELError_NoErr;
    va_list args;
    va_start(args, code);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_IMLog;
    event.context = context;
    event.data.imLog.category = category;
    event.data.imLog.code = code;
    event.data.imLog.args = &args;
    const QELError answer =
        QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    va_end(args);
    return answer;
}
