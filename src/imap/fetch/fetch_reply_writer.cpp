// The proxy's own FETCH response: the server's ENVELOPE, FLAGS and
// INTERNALDATE bytes copied by range, everything about the body computed
// from the decrypted (or plain) message, gathered in one vector and queued
// for the client in one piece.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffers/iovec.h"
#include "core/journal/journal.h"
#include "imap/fetch/bs_padding.h"
#include "imap/fetch/fetch_command_info.h"
#include "imap/fetch/fetch_response.h"
#include "imap/fetch/fetch_test_seams.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/server_lines.h"
#include "mail/mime/mime_message.h"
#include "mail/tree/mail_bytes.h"
#include "mailproxy/common/mail_output.h"
#include "mailproxy/imapwire/imap_string_writer.h"
#include "mailproxy/imapwire/imap_wire.h"
#include "mailproxy/imapwire/imap_wire_support.h"

namespace QELProxy {

namespace {

using Section = QELProxyNewIMAP4FetchBodySectionInfo;
using Info = QELProxyNewIMAP4FetchCommandInfo;

// Encapsulated messages a section address may pass through.
constexpr u32 kSectionDepth = 42;

struct ParsedMessage {
    QELMIMEMessage* message = nullptr;
    QELMIMEPart* top = nullptr;
    ~ParsedMessage() { QELMIMEFreeMessage(message); }
};

class Reply {
public:
    explicit Reply(IMAPProxy& session) : session_(session) {}

    QELError Text(std::string_view text)
    {
        return text.empty() ? kQELError_NoErr
                            : QELIOVecAppendDataCopy(out_.get(), text.data(),
                                                     static_cast<u32>(text.size()), 1);
    }
    // Bytes that outlive the vector's flattening (the message, the window).
    QELError Lent(const void* bytes, size_t length)
    {
        return length == 0 ? kQELError_NoErr
                           : QELIOVecAppendData(out_.get(), bytes, static_cast<u32>(length),
                                                kQELIOVecReference);
    }
    QELError Range(const QELProxyMailMatch& range)
    {
        const std::string_view bytes = ServerWindowBytes(
            session_, static_cast<uint64_t>(range.start), static_cast<uint64_t>(range.end));
        return Lent(bytes.data(), bytes.size());
    }
    QELError Literal(const char* item, std::string_view bytes)
    {
        char head[64];
        std::snprintf(head, sizeof head, " %s {%zu}\r\n", item, bytes.size());
        const QELError err = Text(head);
        return err != kQELError_NoErr ? err : Lent(bytes.data(), bytes.size());
    }
    QELIOVec* Vector() { return out_.get(); }
    QELError Queue()
    {
        const u8* data = nullptr;
        u32 length = 0;
        const QELError err = QELIOVecPeekData(out_.get(), &data, &length);
        if (err != kQELError_NoErr)
            return err;
        return QELProxyMailSendBufferNoFlush(session_.mailContext, kQELProxyDirection_ToClient,
                                             data, length);
    }

private:
    IMAPProxy& session_;
    QELMailBytes out_;
};

#define QEL_REPLY_STEP(expr)                                                                \
    do {                                                                                     \
        const QELError stepErr = (expr);                                                     \
        if (stepErr != kQELError_NoErr)                                                      \
            return stepErr;                                                                  \
    } while (0)

void sNoteUnknownUID(IMAPProxy& session)
{
    const u64 parent = session.mailContext->header.journalNode;
    if (QELDBG_Procs() == nullptr || parent == 0)
        return;
    const u64 node = QELDBG_NewNode("bug", parent);
    QELDBG_SetNote(node, "Sending FETCH results to client, but UID is unknown");
    QELDBG_EndNode(node);
}

unsigned long sUID(IMAPProxy& session, unsigned long seq)
{
    u32 uid = 0;
    try {
        if (session.mailbox != nullptr && seq >= 1 && seq <= session.mailbox->GetCount() &&
            session.mailbox->GetMessageUIDNoFetch(static_cast<u32>(seq), uid))
            return uid;
    } catch (...) {
    }
    sNoteUnknownUID(session);
    return 0;
}

bool sPadsSizes(IMAPProxy& session)
{
    return session.mailbox != nullptr && session.mailbox->IsSizePadded();
}

QELError sBodystructure(Reply& reply, IMAPProxy& session, const FetchReplySources& sources,
                        const ParsedMessage& parsed)
{
    if (sources.plain && IsSetRange(sources.serverBodystructure)) {
        QEL_REPLY_STEP(reply.Text(" BODYSTRUCTURE"));
        return reply.Range(sources.serverBodystructure);
    }
    QEL_REPLY_STEP(reply.Text(" BODYSTRUCTURE "));
    if (sources.bodystructure == nullptr || sources.bodystructureLength == 0)
        return parsed.top == nullptr
                   ? kQELError_NoErr
                   : QELIMAPWireAppendBodyStructure(parsed.top, true, reply.Vector(), nullptr);
    const QELProxyNewIMAP4FetchCommandInfo* fetch = session.currentFetch;
    if (sPadsSizes(session) && fetch != nullptr && !fetch->SingleBodystructure()) {
        unsigned char* padded = nullptr;
        size_t paddedLength = 0;
        if (QELProxyPadBodystructure(sources.bodystructure, sources.bodystructureLength, &padded,
                                     &paddedLength) == kQELError_NoErr) {
            const QELError err = reply.Text(
                std::string_view(reinterpret_cast<const char*>(padded), paddedLength));
            std::free(padded);
            return err;
        }
    }
    return reply.Lent(sources.bodystructure, sources.bodystructureLength);
}

QELError sSectionName(Reply& reply, const Section& section)
{
    std::string name = " BODY[" + section.sectionPart;
    if (!section.sectionPart.empty() && section.sectionType != Section::kNone)
        name += ".";
    switch (section.sectionType) {
    case Section::kHeader:
        name += "HEADER";
        break;
    case Section::kHeaderFields:
    case Section::kHeaderFieldsNot:
        name += section.sectionType == Section::kHeaderFields ? "HEADER.FIELDS ("
                                                              : "HEADER.FIELDS.NOT (";
        for (size_t i = 0; i < section.HeaderList.size(); ++i) {
            if (i > 0)
                name += ' ';
            // Names are echoed through the string writer, so a quote or a
            // parenthesis inside one cannot break the response's syntax.
            QELIMAPWireAppendAString(name, section.HeaderList[i]);
        }
        name += ")";
        break;
    case Section::kText:
        name += "TEXT";
        break;
    case Section::kMIME:
        name += "MIME";
        break;
    default:
        break;
    }
    name += "]";
    if (section.partialSize != 0)
        name += "<" + std::to_string(section.partialOffset) + ">";
    return reply.Text(name);
}

QELError sSections(Reply& reply, const QELProxyNewIMAP4FetchCommandInfo& fetch,
                   const ParsedMessage& parsed)
{
    for (const Section& section : fetch.sections) {
        QEL_REPLY_STEP(sSectionName(reply, section));
        std::vector<std::string_view> names(section.HeaderList.begin(), section.HeaderList.end());
        QEL_REPLY_STEP(QELIMAPWireAppendSection(
            reply.Vector(), section.sectionPart.empty() ? nullptr : section.sectionPart.c_str(),
            section.sectionType, names, section.partialOffset, section.partialSize, parsed.top,
            kSectionDepth, nullptr));
    }
    return kQELError_NoErr;
}

QELError sWrite(IMAPProxy& session, unsigned long seq, const FetchReplySources& sources)
{
    if (QELProxyIMAPTestFetchReplyResult != nullptr)
        QEL_REPLY_STEP(QELProxyIMAPTestFetchReplyResult());
    // Without a client FETCH nothing is asked beyond the UID and FLAGS.
    const QELProxyNewIMAP4FetchCommandInfo* asked = session.currentFetch;
    auto wants = [asked](bool Info::*item) {
        return asked != nullptr && asked->*item;
    };
    Reply reply(session);
    const unsigned long uid = sUID(session, seq);
    ParsedMessage parsed;
    if (sources.message != nullptr &&
        QELMIMENewMessage(session.mailContext->header.sdkContext, sources.message,
                          static_cast<u32>(sources.messageLength),
                          &parsed.message) == kQELError_NoErr &&
        QELMIMEMessagePeekTopPart(parsed.message, &parsed.top) != kQELError_NoErr)
        parsed.top = nullptr;

    QEL_REPLY_STEP(reply.Text("* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid)));
    if (wants(&Info::envelope) && IsSetRange(sources.envelope)) {
        QEL_REPLY_STEP(reply.Text(" ENVELOPE"));
        QEL_REPLY_STEP(reply.Range(sources.envelope));
    }
    if (IsSetRange(sources.flags)) {
        QEL_REPLY_STEP(reply.Text(" FLAGS"));
        QEL_REPLY_STEP(reply.Range(sources.flags));
    }
    if (wants(&Info::internalDate) && IsSetRange(sources.internalDate)) {
        QEL_REPLY_STEP(reply.Text(" INTERNALDATE"));
        QEL_REPLY_STEP(reply.Range(sources.internalDate));
    }
    if (wants(&Info::body)) {
        if (sources.plain && IsSetRange(sources.serverBody)) {
            QEL_REPLY_STEP(reply.Text(" BODY"));
            QEL_REPLY_STEP(reply.Range(sources.serverBody));
        } else {
            QEL_REPLY_STEP(reply.Text(" BODY "));
            if (parsed.top != nullptr)
                QEL_REPLY_STEP(
                    QELIMAPWireAppendBodyStructure(parsed.top, false, reply.Vector(), nullptr));
        }
    }
    if (wants(&Info::bodystructure))
        QEL_REPLY_STEP(sBodystructure(reply, session, sources, parsed));
    if (wants(&Info::rfc822Size)) {
        unsigned long size = sources.size;
        if (!sources.plain && sPadsSizes(session) && !asked->NeedWholeBody())
            size = QELProxyPadRFC822Size(size);
        QEL_REPLY_STEP(reply.Text(" RFC822.SIZE " + std::to_string(size)));
    }
    std::string_view header, body;
    if (parsed.top != nullptr && (wants(&Info::rfc822Header) || wants(&Info::rfc822Text)))
        QEL_REPLY_STEP(QELIMAPWireSplit(parsed.top, header, body));
    if (wants(&Info::rfc822Header) && parsed.top != nullptr) {
        // The empty line that ends the header belongs to the item.
        const std::string block = std::string(header) + "\r\n";
        QEL_REPLY_STEP(reply.Text(" RFC822.HEADER {" + std::to_string(block.size()) + "}\r\n"));
        QEL_REPLY_STEP(reply.Text(block));
    }
    if (wants(&Info::rfc822Text) && parsed.top != nullptr)
        QEL_REPLY_STEP(reply.Literal("RFC822.TEXT", body));
    if (wants(&Info::rfc822) && sources.message != nullptr)
        QEL_REPLY_STEP(reply.Literal(
            "RFC822", std::string_view(reinterpret_cast<const char*>(sources.message),
                                       sources.messageLength)));
    if (parsed.top != nullptr && asked != nullptr)
        QEL_REPLY_STEP(sSections(reply, *asked, parsed));
    QEL_REPLY_STEP(reply.Text(")\r\n"));
    return reply.Queue();
}

} // namespace

QELError WriteFetchReply(IMAPProxy& session, unsigned long seq,
                         const FetchReplySources& sources) noexcept
{
    try {
        return sWrite(session, seq, sources);
    } catch (const std::bad_alloc&) {
        return kQELError_OutOfMemory;
    } catch (...) {
        return kQELError_BadParameters;
    }
}

} // namespace QELProxy
