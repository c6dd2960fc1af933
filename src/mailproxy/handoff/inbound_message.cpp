// Raising the inbound-message event and taking the host's answers from it.
#include "mailproxy/handoff/inbound_message.h"

#include <cstdlib>

#include "core/log/logging.h"
#include "core/service/event_dispatch.h"
#include "mail/tree/mail_tree.h"
#include "mailproxy/common/mail_context.h"

QELError QELProxyMailInboundMessage(QELProxyContext* context, QELMIMEMessage* message, QELMailMessage** replacement,
                                    char** text, u8* handled)
{
    if (replacement != nullptr)
        *replacement = nullptr;
    if (text != nullptr)
        *text = nullptr;
    if (handled != nullptr)
        *handled = 0;
    if (QELProxyMailContextOf(context) == nullptr || message == nullptr || replacement == nullptr ||
        text == nullptr || handled == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELProxyMailInboundMessage");
    QELProxyEvent event{};
    event.type = kQELProxyEvent_InboundMessage;
    event.context = context;
    QELProxyInboundMessageEvent& record = event.data.inboundMessage;
    record.direction = kQELProxyDirection_FromServer;
    record.message = message;
    const QELError answer = QELProxyLibCallEventHandler(context, context->handler, context->userValue, &event);
    if (answer != 0) {
        _qelProxyLogDebug(context, "Error %d while processing inbound message.", answer);
        // The step ends here: nothing the host stored is served or kept.
        QELMailDeleteMessage(record.replacement);
        std::free(record.errorText);
        return answer;
    }
    *replacement = record.replacement;
    *text = record.errorText;
    *handled = record.handled;
    return 0;
}
