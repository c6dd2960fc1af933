#include "mailproxy/imapwire/imap_wire_support.h"

#include "core/buffers/iovec.h"
#include "core/journal/log_journal.h"
#include "mail/mime/mime_header_field.h"
#include "mail/mime/mime_message.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

QELError QELIMAPWireNote(const QELIMAPWireJournal* journal, u32 step, QELError err)
{
    if (err == kQELError_NoErr || journal == nullptr || journal->prefix == nullptr)
        return err;
    char label[96];
    std::snprintf(label, sizeof label, "%s%u", journal->prefix, journal->first + step);
    QELProxyJournalNoteHere(err, label, __FILE__, __LINE__);
    return err;
}

bool QELIMAPWireSame(const char* value, std::string_view expected)
{
    return value != nullptr && std::strlen(value) == expected.size() &&
           strncasecmp(value, expected.data(), expected.size()) == 0;
}

QELError QELIMAPWireTypeOf(QELMIMEPart* part, const char** type, const char** subtype, const char** encoding)
{
    QELError error = QELMIMEPartPeekTypeAndEncoding(part, type, subtype, encoding);
    if (error == 0 || error == kQELError_OutOfMemory)
        return error;
    *type = "text";
    *subtype = "plain";
    if (encoding != nullptr) {
        error = QELMIMEPartPeekContentTransferEncoding(part, encoding);
        if (error == kQELError_OutOfMemory)
            return error;
        if (error || *encoding == nullptr)
            *encoding = "7bit";
    }
    return 0;
}

QELError QELIMAPWireSplit(QELMIMEPart* part, std::string_view& header, std::string_view& body)
{
    const u8* headerData = nullptr;
    const u8* bodyData = nullptr;
    u32 headerLength = 0;
    u32 bodyLength = 0;
    QELError error = QELMIMEPartPeekHeaderAndBodyData(part, &headerData, &headerLength, &bodyData, &bodyLength);
    if (error == kQELError_OutOfMemory)
        return error;
    if (error) {
        error = QELMIMEPartPeekData(part, &headerData, &headerLength);
        if (error)
            return error;
        bodyData = nullptr;
        bodyLength = 0;
    }
    header = std::string_view(reinterpret_cast<const char*>(headerData), headerLength);
    body = bodyLength ? std::string_view(reinterpret_cast<const char*>(bodyData), bodyLength) : std::string_view();
    return 0;
}

void QELIMAPWireViewFree::operator()(QELMIMEMessage* message) const
{
    QELMIMEFreeMessage(message);
}

QELError QELIMAPWireOpenEncapsulated(QELMIMEPart* part, QELIMAPWireView& view, QELMIMEPart** top)
{
    *top = nullptr;
    std::string_view header;
    std::string_view body;
    QELError error = QELIMAPWireSplit(part, header, body);
    if (error)
        return error;
    QELMIMEMessage* made = nullptr;
    error = QELMIMENewMessage(QELMIMEPartPeekContext(part), reinterpret_cast<const u8*>(body.data()),
                              static_cast<u32>(body.size()), &made);
    if (error)
        return error;
    view.reset(made);
    return QELMIMEMessagePeekTopPart(made, top);
}

QELError QELIMAPWireHandOver(QELIOVec* out, std::string_view text)
{
    if (out == nullptr)
        return kQELError_BadParameters;
    if (text.empty())
        return 0;
    if (text.size() > UINT32_MAX)
        return kQELError_OutOfMemory;
    auto* buffer = static_cast<u8*>(std::malloc(text.size()));
    if (buffer == nullptr)
        return kQELError_OutOfMemory;
    std::memcpy(buffer, text.data(), text.size());
    const QELError error = QELIOVecAppendData(out, buffer, static_cast<u32>(text.size()), kQELIOVecOwned);
    if (error)
        std::free(buffer);
    return error;
}
