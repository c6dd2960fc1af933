// The decrypted answer is built in a vector first and sent only when whole,
// so a failure half way never leaves a broken response in the client's
// stream.
#include "mailproxy/imap4/imap4_decoded_answer.h"

#include <string_view>

#include "core/buffers/iovec.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_bytes.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imap4/imap4_fetch_request.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_section_by_address.h"
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_support.h"

namespace {

// How deep a section address may reach into encapsulated messages.
constexpr u32 kSectionDepth = 42;

struct View {
    QELMIMEMessage* message = nullptr;
    ~View() { QELMIMEFreeMessage(message); }
};

QELError sText(QELIOVec* out, std::string_view text)
{
    return QELIOVecAppendDataCopy(out, text.data(), static_cast<u32>(text.size()), 1);
}

// " NAME" and the server's bytes of a value it sent.
QELError sServerItem(QELIOVec* out, const char* name, const QELProxyMailMatch& span)
{
    if (span.start < 0 || span.end < span.start || span.source == nullptr)
        return kQELError_NoErr;
    QELError err = sText(out, name);
    if (err == kQELError_NoErr && span.end > span.start)
        err = QELIOVecAppendDataCopy(out, QELProxyIMAP4MatchBytes(span),
                                     static_cast<u32>(span.end - span.start), 1);
    return err;
}

QELError sLiteral(QELIOVec* out, const char* name, const u8* bytes, u32 length)
{
    QELError err = QELIOVecAppendFormattedData(out, " %s {%lu}\r\n", name,
                                               static_cast<unsigned long>(length));
    // The bytes outlive the vector: it is sent before the caller lets go.
    if (err == kQELError_NoErr && length > 0)
        err = QELIOVecAppendDataCopy(out, bytes, length, 0);
    return err;
}

// The length of the header block with the empty line that ends it.
u32 sHeaderLength(QELMIMEPart* top, const u8* data, u32 length)
{
    std::string_view header;
    std::string_view body;
    if (QELIMAPWireSplit(top, header, body) != kQELError_NoErr)
        return length;
    const u8* start = reinterpret_cast<const u8*>(header.data());
    u64 end = header.size();
    if (start != nullptr && start >= data && start <= data + length)
        end += static_cast<u64>(start - data);
    if (end + 2 <= length && data[end] == '\r' && data[end + 1] == '\n')
        end += 2;
    else if (end + 1 <= length && data[end] == '\n')
        end += 1;
    return end <= length ? static_cast<u32>(end) : length;
}

QELError sStructures(QELIOVec* out, const QELProxyIMAP4FetchCommandInfo& info, QELMIMEPart* top)
{
    QELError err = kQELError_NoErr;
    if (info.body) {
        err = sText(out, " BODY ");
        if (err == kQELError_NoErr)
            err = QELIMAPWireAppendBodyStructure(top, false, out, nullptr);
    }
    if (err == kQELError_NoErr && info.bodystructure) {
        err = sText(out, " BODYSTRUCTURE ");
        if (err == kQELError_NoErr)
            err = QELIMAPWireAppendBodyStructure(top, true, out, nullptr);
    }
    return err;
}

QELError sRFC822Items(QELIOVec* out, const QELProxyIMAP4FetchCommandInfo& info, QELMIMEPart* top,
                      const u8* data, u32 length)
{
    QELError err = kQELError_NoErr;
    if (info.rfc822Size)
        err = QELIOVecAppendFormattedData(out, " RFC822.SIZE %lu",
                                          static_cast<unsigned long>(length));
    const u32 headerLength = sHeaderLength(top, data, length);
    if (err == kQELError_NoErr && info.rfc822Header)
        err = sLiteral(out, "RFC822.HEADER", data, headerLength);
    if (err == kQELError_NoErr && info.rfc822Text)
        err = sLiteral(out, "RFC822.TEXT", data + headerLength, length - headerLength);
    if (err == kQELError_NoErr && info.rfc822)
        err = sLiteral(out, "RFC822", data, length);
    return err;
}

QELError sSections(QELProxyIMAP4Context* imap, QELIOVec* out,
                   const QELProxyIMAP4FetchCommandInfo& info, QELMIMEPart* top)
{
    for (u32 i = 0; i < info.sectionCount; ++i) {
        const QELProxyIMAP4FetchBodySectionInfo& section = info.sections[i];
        std::string text = " BODY[";
        text += QELProxyIMAP4SectionText(section);
        text += ']';
        QELError err = sText(out, text);
        if (err == kQELError_NoErr && section.partialSize != 0)
            err = QELIOVecAppendFormattedData(out, "<%lu>",
                                              static_cast<unsigned long>(section.partialOffset));
        if (err == kQELError_NoErr)
            err = QELProxyIMAPGetPartSectionByAddress(
                imap->mail.header.sdkContext, out, section.sectionPart, section.sectionType,
                section.HeaderList, section.partialOffset, section.partialSize, top,
                kSectionDepth);
        if (err != kQELError_NoErr)
            return err;
    }
    return kQELError_NoErr;
}

QELError sBuild(QELProxyIMAP4Context* imap, QELIOVec* out, u32 number, u32 uid,
                const u8* data, u32 length, const QELProxyIMAP4FetchSpans& spans)
{
    const QELProxyIMAP4FetchCommandInfo& info = *imap->fetchInfo;
    View view;
    QELMIMEPart* top = nullptr;
    QELError err = QELMIMENewMessage(imap->mail.header.sdkContext, data, length, &view.message);
    if (err == kQELError_NoErr)
        err = QELMIMEMessagePeekTopPart(view.message, &top);
    if (err == kQELError_NoErr)
        err = QELIOVecAppendFormattedData(out, "* %lu FETCH (UID %lu",
                                          static_cast<unsigned long>(number),
                                          static_cast<unsigned long>(uid));
    if (err == kQELError_NoErr && info.envelope)
        err = sServerItem(out, " ENVELOPE", spans.envelope);
    if (err == kQELError_NoErr)
        err = sServerItem(out, " FLAGS", spans.flags);
    if (err == kQELError_NoErr && info.internalDate)
        err = sServerItem(out, " INTERNALDATE", spans.internalDate);
    if (err == kQELError_NoErr)
        err = sStructures(out, info, top);
    if (err == kQELError_NoErr)
        err = sRFC822Items(out, info, top, data, length);
    if (err == kQELError_NoErr)
        err = sSections(imap, out, info, top);
    if (err == kQELError_NoErr)
        err = sText(out, ")\r\n");
    return err;
}

} // namespace

QELError QELProxyIMAP4SendDecodedFetchResponse(QELProxyIMAP4Context* imap, u32 number,
                                               const QELProxyIMAP4MailboxMessage& record,
                                               const u8* data, u32 length,
                                               const QELProxyIMAP4FetchSpans& spans)
{
    if (imap == nullptr || imap->fetchInfo == nullptr || (data == nullptr && length > 0))
        return kQELError_BadParameters;
    if ((record.flags & kQELProxyIMAP4Message_UIDKnown) == 0)
        return kQELError_InternalError;
    static const u8 kEmpty[1] = {0};
    QELMailBytes out;
    QELError err = sBuild(imap, out.get(), number, record.uid, data != nullptr ? data : kEmpty,
                          length, spans);
    const u8* bytes = nullptr;
    u32 total = 0;
    if (err == kQELError_NoErr)
        err = QELIOVecPeekData(out.get(), &bytes, &total);
    if (err == kQELError_NoErr)
        err = QELProxyMailSendBufferFlush(&imap->mail, kQELProxyDirection_ToClient, bytes, total);
    return err;
}
