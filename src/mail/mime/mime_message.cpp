// The message view: made over the caller's bytes, owner of every record
// made for it.
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"

#include "core/log/logging.h"

#include <cstdint>

using namespace qelmime;

QELError QELMIMENewMessage(QELContext* context, const u8* data, u32 length, QELMIMEMessage** message)
{
    SetOut(message, nullptr);
    if (context == nullptr || message == nullptr || (data == nullptr && length != 0))
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewMessage bad parameters");
    return GuardAlloc([&] {
        auto view = std::make_unique<QELMIMEMessage>();
        view->context = context;
        view->data = data;
        view->length = length;
        *message = view.release();
        return QELError{0};
    });
}

void QELMIMEFreeMessage(QELMIMEMessage* message)
{
    delete message;
}

QELContext* QELMIMEMessagePeekContext(const QELMIMEMessage* message)
{
    return message ? message->context : nullptr;
}

QELError QELMIMEMessagePeekData(const QELMIMEMessage* message, const u8** data, u32* length)
{
    SetOut(data, nullptr);
    SetOut(length, 0u);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekData null message");
    SetOut(data, message->data);
    SetOut(length, message->length);
    return 0;
}

QELError QELMIMEMessagePeekTopPart(QELMIMEMessage* message, QELMIMEPart** part)
{
    SetOut(part, nullptr);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekTopPart null message");
    if (message->topPart == nullptr) {
        QELMIMEPart* top = nullptr;
        const QELError error = QELMIMENewPartFromMessage(message, message->data, message->length, &top);
        if (error)
            return QELProxyLogResult(error, "QELMIMEMessagePeekTopPart new part");
        message->topPart = top;
    }
    SetOut(part, message->topPart);
    return 0;
}

QELError QELMIMENewPartFromMessage(QELMIMEMessage* message, const u8* data, u32 length,
                                   QELMIMEPart** part)
{
    SetOut(part, nullptr);
    if (message == nullptr || data == nullptr || part == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewPartFromMessage bad parameters");
    // Parts lie in the message's bytes: the searches of the views keep
    // offsets into them.
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(message->data);
    if (at < begin || length > message->length || at - begin > message->length - length)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMENewPartFromMessage outside the message");
    return GuardAlloc([&] {
        auto made = std::make_unique<QELMIMEPart>();
        made->message = message;
        made->data = data;
        made->length = length;
        message->parts.push_back(std::move(made));
        *part = message->parts.back().get();
        return QELError{0};
    });
}
