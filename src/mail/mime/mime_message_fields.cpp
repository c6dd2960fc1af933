// MIME-Version, Message-ID, Sender and From of a message view.
#include "mail/mime/mime_message_fields.h"
#include "mail/grammar/address_parser.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/mime_records.h"
#include "mail/mime/mime_view_support.h"
#include "mail/grammar/parser_token_internal.h"
#include "mail/grammar/rfc5322_grammar.h"

#include "core/log/logging.h"

#include <charconv>

using namespace qelmime;

namespace {

QELError sTopValue(QELMIMEMessage* message, const char* name, const u8** data, u32* length)
{
    QELMIMEPart* top = nullptr;
    const QELError error = QELMIMEMessagePeekTopPart(message, &top);
    if (error)
        return error;
    return QELMIMEPartPeekHeaderFieldValueData(top, name, data, length);
}

// major.minor with CFWS allowed around the point.
QELError sParseVersion(const u8* data, u32 length, double* version)
{
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    u32 at = QELMIMEParseCFWS(data, length, nullptr);
    u32 digits = QELMIMEParseRepetition(data + at, length - at, &token, QELMIMEParseDIGIT, 1, UINT32_MAX);
    at += digits;
    at += QELMIMEParseCFWS(data + at, length - at, nullptr);
    QELError error = kQELError_MalformedField;
    if (digits != 0 && at < length && data[at] == '.') {
        ++at;
        QELMIMEParserTokenAppendInt(".", 1, &token);
        at += QELMIMEParseCFWS(data + at, length - at, nullptr);
        digits = QELMIMEParseRepetition(data + at, length - at, &token, QELMIMEParseDIGIT, 1, UINT32_MAX);
        if (token.error)
            error = token.error;
        else if (digits != 0)
            error = std::from_chars(token.text, token.text + token.length, *version).ec == std::errc()
                        ? 0
                        : kQELError_MalformedField;
    }
    QELMIMEParserTokenFreeDataInt(&token);
    return error;
}

QELError sParseMessageID(const u8* data, u32 length, std::string* id)
{
    QELMIMEParserToken token = kQELMIMEParserTokenInit;
    u32 at = QELMIMEParseCFWS(data, length, nullptr);
    QELError error = kQELError_MalformedField;
    if (at < length && data[at] == '<') {
        QELMIMEParserTokenAppendInt("<", 1, &token);
        ++at;
        const u32 left = QELMIMEParseID_Left(data + at, length - at, &token);
        at += left;
        if (left != 0 && at < length && data[at] == '@') {
            QELMIMEParserTokenAppendInt("@", 1, &token);
            ++at;
            const u32 right = QELMIMEParseID_Right(data + at, length - at, &token);
            at += right;
            if (right != 0 && at < length && data[at] == '>') {
                QELMIMEParserTokenAppendInt(">", 1, &token);
                error = token.error ? token.error : GuardAlloc([&] {
                    id->assign(token.text, token.length);
                    return QELError{0};
                });
            }
        }
    }
    QELMIMEParserTokenFreeDataInt(&token);
    return error;
}

} // namespace

QELError QELMIMEMessagePeekMIME_VersionField(QELMIMEMessage* message, double* version)
{
    SetOut(version, 1.0);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekMIME_VersionField null message");
    if (message->fields.mimeVersion == 0) {
        const u8* data = nullptr;
        u32 length = 0;
        QELError error = sTopValue(message, "MIME-Version", &data, &length);
        double parsed = 0;
        if (error == 0)
            error = sParseVersion(data, length, &parsed);
        if (error)
            return error;
        message->fields.mimeVersion = parsed;
    }
    SetOut(version, message->fields.mimeVersion);
    return 0;
}

QELError QELMIMEMessagePeekMessage_IDField(QELMIMEMessage* message, const char** messageID)
{
    SetOut(messageID, nullptr);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekMessage_IDField null message");
    if (!message->fields.messageID) {
        const u8* data = nullptr;
        u32 length = 0;
        QELError error = sTopValue(message, "Message-ID", &data, &length);
        std::string id;
        if (error == 0)
            error = sParseMessageID(data, length, &id);
        if (error == 0)
            error = GuardAlloc([&] {
                message->fields.messageID = std::move(id);
                return QELError{0};
            });
        if (error)
            return error;
    }
    SetOut(messageID, message->fields.messageID->c_str());
    return 0;
}

QELError QELMIMEMessagePeekSenderField(QELMIMEMessage* message, QELMIMEMessageMailbox** mailbox)
{
    SetOut(mailbox, nullptr);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekSenderField null message");
    if (message->fields.sender == nullptr) {
        const u8* data = nullptr;
        u32 length = 0;
        QELError error = sTopValue(message, "Sender", &data, &length);
        if (error == 0)
            error = QELMIMEMessageParseMailbox(data, length, nullptr, 1, &message->fields.sender);
        if (error)
            return error;
    }
    SetOut(mailbox, message->fields.sender);
    return 0;
}

QELError QELMIMEMessagePeekFromField(QELMIMEMessage* message, QELMIMEMessageMailbox** list)
{
    SetOut(list, nullptr);
    if (message == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "QELMIMEMessagePeekFromField null message");
    if (message->fields.from == nullptr) {
        const u8* data = nullptr;
        u32 length = 0;
        QELError error = sTopValue(message, "From", &data, &length);
        if (error == 0)
            error = QELMIMEMessageParseMailbox_List(data, length, nullptr, 0, &message->fields.from);
        if (error)
            return error;
    }
    SetOut(list, message->fields.from);
    return 0;
}

QELError QELMIMEMessagePeekSender(QELMIMEMessage* message, const char** displayName,
                                  const char** address)
{
    SetOut(displayName, nullptr);
    SetOut(address, nullptr);
    QELMIMEMessageMailbox* mailbox = nullptr;
    QELError error = QELMIMEMessagePeekSenderField(message, &mailbox);
    if (error == kQELError_MatchNotFound)
        error = QELMIMEMessagePeekFromField(message, &mailbox);
    if (error)
        return error;
    SetOut(displayName, mailbox->displayName);
    SetOut(address, mailbox->address);
    return 0;
}
