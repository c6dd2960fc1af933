#include "imap/fetch/fetch_response_items.h"

#include "imap/commands/decode_quoted.h"
#include "imap/fetch/fetch_response.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/id_set_tree.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/readers.h"
#include "imap/session/server_lines.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;

uint64_t sCursor(IMAPProxy& session)
{
    return session.server.ReadBuffer()->cursor;
}

QELProxyMailMatch sRange(IMAPProxy& session, uint64_t start)
{
    return {static_cast<i64>(start), static_cast<i64>(sCursor(session)), 0,
            session.server.ReadBuffer()};
}

u32 sPatternNumber(IMAPProxy& session, const QELRegEx& regex, const char* where)
{
    QELProxyMailMatch number{};
    const QELError err =
        QELProxyMailMatchReadLine(session.mailContext, kServerSide, &regex, 0, "%1m", &number);
    QEL_THROW_IF_ERROR(where, err);
    return AsUInt32(number);
}

bool sKnown(IMAPProxy& session, u32 seq)
{
    return seq >= 1 && seq <= session.mailbox->GetCount();
}

} // namespace

int MessageStatus(IMAPProxy& session, u32 seq)
{
    IMAPMailbox& box = *session.mailbox;
    try {
        if (!sKnown(session, seq))
            return -1;
        if (box.IsProxyDisabled())
            return IMAPMailbox::kStatusPlain;
        // Never a command to the server while its responses are read.
        u32 uid = 0;
        if (!box.GetMessageUIDNoFetch(seq, uid))
            return IMAPMailbox::kStatusUnknown;
        return box.GetMessageStatusByIndex(seq);
    } catch (...) {
        return -1;
    }
}

bool NotKnownPlain(IMAPProxy& session, u32 seq)
{
    return MessageStatus(session, seq) != IMAPMailbox::kStatusPlain;
}

void HandleFetchResponseEnvelope(IMAPProxy& session, QELProxyMailMatch& range)
{
    const uint64_t start = sCursor(session);
    QEL_THROW_IF_ERROR("HandleFetchResponseEnvelope",
                       QELProxyNewIMAP4MatchEnvelopeMsgAtt(&session.context));
    range = sRange(session, start);
}

void HandleFetchResponseFlags(IMAPProxy& session, QELProxyMailMatch& range)
{
    if (LessRegex()) {
        const uint64_t start = sCursor(session);
        QELProxyMailMatch list{};
        session.server.BufferLine();
        if (!session.server.MatchStrI(" ") || !session.server.MatchBalancedParens(list))
            QEL_THROW("HandleFetchResponseFlags", kQELError_MatchNotFound);
        range = sRange(session, start);
        return;
    }
    QEL_THROW_IF_ERROR("HandleFetchResponseFlags",
                       QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                 &gFLAGSFetchResponseRegEx, 0, "%0m", &range));
}

void HandleFetchResponseInternalDate(IMAPProxy& session, QELProxyMailMatch& range)
{
    QEL_THROW_IF_ERROR("HandleFetchResponseInternalDate",
                       QELProxyNewIMAP4ReadSpaceDateTime(&session.context, kServerSide, &range));
}

void HandleFetchResponseUID(IMAPProxy& session, u32 seq)
{
    u32 uid = 0;
    if (LessRegex()) {
        session.server.BufferLine();
        // A UID is never 0.
        if (!session.server.MatchStrI(" ") || !session.server.MatchAnyUInt32(uid) || uid == 0)
            QEL_THROW("HandleFetchResponseUID", kQELError_MatchNotFound);
    } else {
        uid = sPatternNumber(session, gSpaceNZNumberRegEx, "HandleFetchResponseUID");
    }
    if (sKnown(session, seq))
        session.mailbox->SetMessageUID(seq, uid);
}

void HandleFetchResponseRFC822(IMAPProxy& session, u32 seq, bool isSize, bool& forward)
{
    if (isSize) {
        const u32 size = sPatternNumber(session, gSpaceNumberRegEx, "HandleFetchResponseRFC822");
        if (sKnown(session, seq))
            session.mailbox->SetMessageSize(seq, size);
        // A size says nothing of the content: only an encrypted message's
        // is kept from the client, which is told the padded one instead.
        // The flag updates that come with the size of a message not yet
        // judged still reach it.
        if (MessageStatus(session, seq) == IMAPMailbox::kStatusEncoded)
            forward = false;
        return;
    } else {
        QEL_THROW_IF_ERROR("HandleFetchResponseRFC822",
                           QELProxyNewIMAP4ReadAtomQuotedLiteral(
                               &session.context, kServerSide, &gSpaceNStringRegEx, nullptr,
                               nullptr));
    }
    if (NotKnownPlain(session, seq))
        forward = false;
}

void HandleFetchResponseBODY(IMAPProxy& session, u32 seq, bool internal, bool isStructure,
                             bool& forward, QELProxyMailMatch& range)
{
    const uint64_t start = sCursor(session);
    session.server.BufferLine();
    if (!session.server.MatchStrI(" "))
        QEL_THROW("HandleFetchResponseBODY", kQELError_MatchNotFound);
    // The search for encrypted messages asks structures of messages not
    // judged yet, whose server structure is withheld below: it runs on
    // what the response was before this item.
    const bool search = internal && session.currentFetchSet != nullptr && forward;
    if (NotKnownPlain(session, seq))
        forward = false;
    const u8 extended = isStructure ? 1 : 0;
    if (search) {
        u8 found = 0;
        QEL_THROW_IF_ERROR("HandleFetchResponseBODY",
                           QELProxyIMAP4MatchBodyMsgAtt(&session.context, extended, &found));
        try {
            session.mailbox->SetQELEncoded(seq, found != 0);
        } catch (...) {
        }
        if (found == 0)
            session.currentFetchSet->Delete(seq);
    } else {
        QEL_THROW_IF_ERROR("HandleFetchResponseBODY",
                           QELProxyIMAP4MatchBodyMsgAtt(&session.context, extended, nullptr));
    }
    range = sRange(session, start);
}

std::string_view SectionData(IMAPProxy& session, const FetchResponseItems& items,
                             std::string& scratch)
{
    if (!IsSetRange(items.section))
        return {};
    const std::string_view bytes =
        ServerWindowBytes(session, static_cast<uint64_t>(items.section.start),
                          static_cast<uint64_t>(items.section.end));
    if (!items.sectionQuoted)
        return bytes;
    scratch = QELProxyNewIMAP4DecodeQuoted_string(std::string(bytes));
    return scratch;
}

} // namespace QELProxy
