#include "imap/frame/proxy.h"

#include "imap/frame/exception.h"

namespace QELProxy {

void ApplicationService::SendEvent(QELProxyEvent& event)
{
    if (context_.handler == nullptr)
        QEL_THROW("SendEvent", -12000);
    QEL_THROW_IF_ERROR("SendEvent", context_.handler(&event, context_.userValue));
}

} // namespace QELProxy
