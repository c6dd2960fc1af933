// Normalising a message read from the client and learning its state.
#include "mailproxy/smtp/smtp_message_prep.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/secure/secured_parts.h"
#include "mail/tree/mail_tree.h"

namespace {

std::string_view sView(const u8* bytes, u32 length)
{
    return {reinterpret_cast<const char*>(bytes), length};
}

} // namespace

QELError QELProxySMTPNormaliseMessage(const u8* message, u32 length, QELProxySMTPOwnedBytes* copy,
                                      u32* copyLength)
{
    const std::string_view text = sView(message, length);
    if (text.find("\r\n\r\n") != std::string_view::npos)
        return kQELError_NoErr;
    if (length > 0xFFFFFFFFu - 2)
        return kQELError_OutOfMemory;
    auto* bytes = static_cast<u8*>(std::malloc(size_t{length} + 2));
    if (bytes == nullptr)
        return kQELError_OutOfMemory;
    const size_t lineEnd = text.find("\r\n");
    const bool allHeader =
        lineEnd != std::string_view::npos && text.substr(0, lineEnd).find(':') != std::string_view::npos;
    u8* body = allHeader ? bytes : bytes + 2;
    if (length > 0)
        std::memcpy(body, message, length);
    std::memcpy(allHeader ? bytes + length : bytes, "\r\n", 2);
    copy->reset(bytes);
    *copyLength = length + 2;
    return kQELError_NoErr;
}

void QELProxySMTPExamineMessage(QELProxySMTPContext* smtp, const u8* message, u32 length)
{
    QELProxySMTPTransaction* transaction = smtp->transaction;
    QELMIMEPart* top = nullptr;
    QELMIMEMessage* parsed = transaction->event.data.processMessage.message;
    QELMIMEHeaderField* marker = nullptr;
    transaction->processed =
        parsed != nullptr && QELMIMEMessagePeekTopPart(parsed, &top) == kQELError_NoErr &&
        top != nullptr && QELMIMEPartPeekHeaderField(top, "X-QEL-Tesserand", &marker) == 0 &&
        marker != nullptr;
    QELMailMessage* tree = nullptr;
    u8 secured = 0;
    if (QELMailNewMessageFromData(smtp->mail.header.sdkContext, message, length, nullptr, 0,
                                  &tree) == kQELError_NoErr &&
        QELMailIsMessageSecured(tree, 1, &secured) != kQELError_NoErr)
        secured = 0;
    QELMailDeleteMessage(tree);
    transaction->secured = secured;
}
