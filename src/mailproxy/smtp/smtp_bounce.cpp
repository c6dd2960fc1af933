// Raising the bounce event of a message accepted early.
#include "mailproxy/smtp/smtp_bounce.h"

#include "core/service/event_dispatch.h"

QELError QELProxySMTPRaiseBounce(QELProxyContext* context, QELProxyEventHandlerProc handler,
                                 void* user, std::string_view headers,
                                 const std::vector<std::string>& recipients, std::string_view reply,
                                 std::string_view subject)
{
    if (handler == nullptr)
        return kQELError_BadParameters;
    std::vector<const char*> names;
    names.reserve(recipients.size());
    for (const std::string& recipient : recipients)
        names.push_back(recipient.c_str());
    // The reply and subject go out NUL-terminated.
    const std::string replyText(reply);
    const std::string subjectText(subject);
    QELProxyEvent event{};
    event.type = kQELProxyEvent_SMTPBounce;
    event.context = context;
    QELProxySMTPBounceEvent& record = event.data.smtpBounce;
    record.headers = reinterpret_cast<const u8*>(headers.data());
    record.headersLength = static_cast<u32>(headers.size());
    record.recipients = names.data();
    record.recipientCount = static_cast<u32>(names.size());
    record.replyText = replyText.c_str();
    record.replyLength = static_cast<u32>(replyText.size());
    record.subject = subjectText.c_str();
    record.subjectLength = static_cast<u32>(subjectText.size());
    return QELProxyLibCallEventHandler(context, handler, user, &event);
}
