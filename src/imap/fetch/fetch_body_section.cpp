// The BODY[section] item of a server FETCH response: the section read back,
// its data's range, the headers shown to the host, and the message decoded
// when it is the encrypted whole the proxy fetched for decryption.
#include <memory>
#include <string>

#include "core/log/logging.h"
#include "imap/cache/imap_cache.h"
#include "imap/fetch/fetch_response.h"
#include "imap/fetch/fetch_response_items.h"
#include "imap/fetch/inbound_decoding.h"
#include "imap/fetch/reconstruct_body.h"
#include "imap/frame/exception.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/readers.h"
#include "imap/session/server_lines.h"
#include "mail/mime/mime_message.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;
constexpr u32 kKindHeader = 9;
constexpr u32 kKindWhole = 20;

struct SectionShape {
    bool part = false;
    u32 kind = 0;
    bool fieldsNot = false;
    bool origin = false;
};

bool sTookPart(const QELProxyMailMatch& m)
{
    return m.start >= 0 && m.end >= m.start;
}

// The field names after the first, up to the closing parenthesis.
void sReadFieldNames(IMAPProxy& session, const QELProxyMailMatch& firstLiteral)
{
    if (sTookPart(firstLiteral))
        QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                           QELProxyNewIMAP4ReadAnnouncedLiteral(&session.context, kServerSide,
                                                                firstLiteral, nullptr));
    for (;;) {
        const QELError closed = QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                          &gCloseParenRegEx, 0, nullptr);
        if (closed == kQELError_NoErr)
            return;
        if (closed != kQELError_MatchNotFound)
            QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection", closed);
        const uint64_t before = session.server.ReadBuffer()->cursor;
        QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                           QELProxyNewIMAP4ReadAtomQuotedLiteral(
                               &session.context, kServerSide, &gSpaceAStringRegEx, nullptr,
                               nullptr));
        if (session.server.ReadBuffer()->cursor == before)
            QEL_THROW("HandleFetchResponseBODYSection", kQELError_MatchNotFound);
    }
}

SectionShape sReadSection(IMAPProxy& session)
{
    QELProxyMailMatch part{}, kind{}, fields{}, negated{}, atom{}, quoted{}, literal{};
    QELError err = QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                             &gSectionPartRegEx, 0, "%1m%9i%10m%11m%13m%14m%16m",
                                             &part, &kind, &fields, &negated, &atom, &quoted,
                                             &literal);
    if (err == kQELError_MatchNotFound) {
        part = kUnsetRange;
        err = QELProxyMailMatchReadLine(session.mailContext, kServerSide, &gSectionMsgTextRegEx,
                                        0, "%9i%10m%11m%13m%14m%16m", &kind, &fields, &negated,
                                        &atom, &quoted, &literal);
    }
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection", err);
    SectionShape shape;
    shape.part = sTookPart(part) && part.end > part.start;
    shape.kind = kind.group;
    shape.fieldsNot = sTookPart(negated);
    if (sTookPart(fields))
        sReadFieldNames(session, literal);
    QELProxyMailMatch origin{};
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                 &gSectionEndResponseRegEx, 0, "%1m", &origin));
    shape.origin = sTookPart(origin);
    return shape;
}

// The data: NIL, a quoted string or a literal. NIL leaves the range unset.
void sReadData(IMAPProxy& session, FetchResponseItems& items)
{
    QELProxyMailMatch data{};
    u8 quoted = 0;
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELProxyNewIMAP4ReadAtomQuotedLiteral(&session.context, kServerSide,
                                                             &gSpaceNStringRegEx, &data, &quoted));
    const std::string_view bytes = ServerWindowBytes(
        session, static_cast<uint64_t>(data.start), static_cast<uint64_t>(data.end));
    // A literal's data follows its announcement's line end; NIL follows the
    // blank (the hand-coded reader counts it as quoted).
    const bool afterBlank = data.start > 0 &&
                            ServerWindowBytes(session, static_cast<uint64_t>(data.start - 1),
                                              static_cast<uint64_t>(data.start)) == " ";
    if (afterBlank && bytes == "NIL")
        return;
    items.section = data;
    items.sectionQuoted = quoted != 0 && bytes.size() >= 2 && bytes.front() == '"';
}

struct ViewFree {
    void operator()(QELMIMEMessage* m) const { QELMIMEFreeMessage(m); }
};

// The header-only answer: the header gets its MIME fields back from the
// cached structure.
void sRebuild(IMAPProxy& session, FetchResponseItems& items)
{
    std::string scratch;
    const std::string_view header = SectionData(session, items, scratch);
    const unsigned char* structure = nullptr;
    unsigned long structureLength = 0;
    if (items.cached != nullptr &&
        !items.cached->PeekBodystructure(&session.mailContext->header, &structure,
                                         &structureLength))
        structure = nullptr;
    items.decodedNow = true;
    try {
        ReconstructBody(header, structure, structure != nullptr ? structureLength : 0,
                        items.decoded);
    } catch (const QELException& e) {
        if (e.code() != kQELError_CorruptRecord)
            throw;
        // A stored structure the strict grammar refuses (one holding a
        // literal) must not make the message unreadable: the header alone.
        _qelProxyLogDebug(&session.mailContext->header,
                          "cached structure unusable for the header (%d); header kept as sent",
                          e.code());
        ReconstructBody(header, nullptr, 0, items.decoded);
    }
}

bool sDecodes(IMAPProxy& session, u32 seq, const FetchResponseItems& items, u32 kind)
{
    if (kind != kKindWhole || MessageStatus(session, seq) != IMAPMailbox::kStatusEncoded)
        return false;
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    return items.cached == nullptr || !items.cached->PeekBody(&data, &length);
}

} // namespace

void IMAPProxy::SendMessageHeadersEvent(QELMIMEMessage* message)
{
    QELProxyEvent event{};
    event.type = kQELProxyEvent_MessageHeaders;
    event.context = &mailContext->header;
    event.data.messageHeaders.direction = kQELProxyDirection_FromServer;
    event.data.messageHeaders.message = message;
    try {
        SendEvent(event);
    } catch (const QELException& e) {
        if (e.code() != kQELError_MIMEStructure)
            throw;
        _qelProxyLogDebug(&mailContext->header, "Ignoring error %d from MessageHeaders event",
                          e.code());
    }
}

void IMAPProxy::HandleFetchResponseBODYSection(u32 seq, FetchResponseItems& items, bool& forward)
{
    IMAPMailbox& box = *mailbox;
    try {
        if (seq < 1 || seq > box.GetCount() ||
            (box.IsMessageBodyChecked(seq) && NotKnownPlain(*this, seq)))
            forward = false;
    } catch (...) {
        forward = false;
    }
    const SectionShape shape = sReadSection(*this);
    sReadData(*this, items);
    items.sawSection = true;
    if (shape.kind == kKindHeader && shape.fieldsNot && !shape.part && !shape.origin) {
        sRebuild(*this, items);
        return;
    }
    if (shape.part || shape.origin || (shape.kind != kKindWhole && shape.kind != kKindHeader))
        return;
    std::string scratch;
    const std::string_view data = SectionData(*this, items, scratch);
    if (data.empty())
        return;
    QELMIMEMessage* parsed = nullptr;
    QEL_THROW_IF_ERROR("HandleFetchResponseBODYSection",
                       QELMIMENewMessage(mailContext->header.sdkContext,
                                         reinterpret_cast<const u8*>(data.data()),
                                         static_cast<u32>(data.size()), &parsed));
    const std::unique_ptr<QELMIMEMessage, ViewFree> view(parsed);
    SendMessageHeadersEvent(parsed);
    if (!sDecodes(*this, seq, items, shape.kind))
        return;
    DecodeInboundMessage(*this, seq, parsed, items);
    if (!forward)
        items.plainSection = MessageStatus(*this, seq) == IMAPMailbox::kStatusPlain;
}

} // namespace QELProxy
