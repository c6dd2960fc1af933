// The attributes of a server FETCH response, one at a time: UID and
// RFC822.SIZE fill the shadow, ENVELOPE, FLAGS and INTERNALDATE are kept for
// answers built from a decrypted message, and message data reaches the
// client only when the shadow knows the message is plain.
#include "mailproxy/imap4/imap4_fetch_walk.h"

#include <cstdarg>
#include <string>

#include "core/log/logging.h"
#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_decode.h"
#include "mailproxy/imap4/imap4_decoded_answer.h"
#include "mailproxy/imap4/imap4_fetch_matchers.h"
#include "mailproxy/imap4/imap4_message_sets.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_test_seams.h"

namespace {

// FETCHCmdAtt: "%2i" the attribute, "%8i" the RFC822 kind, "%12m" STRUCTURE.
constexpr u32 kAtt_ENVELOPE = 2;
constexpr u32 kAtt_FLAGS = 3;
constexpr u32 kAtt_INTERNALDATE = 4;
constexpr u32 kAtt_RFC822 = 5;
constexpr u32 kAtt_BODY = 11;
constexpr u32 kAtt_UID = 13;
constexpr u32 kAtt_Section = 14;
constexpr u32 kRFC822_SIZE = 9;
constexpr u32 kChecked = kQELProxyIMAP4Message_HeaderChecked | kQELProxyIMAP4Message_BodyChecked;

QELError sRead(QELProxyIMAP4Context& imap, const QELRegEx* pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kQELProxyDirection_FromServer,
                                                    pattern, 0, spec, outs);
    va_end(outs);
    return err;
}

QELError sPattern(QELProxyIMAP4Context& imap, u32 pattern, const char* spec, ...)
{
    va_list outs;
    va_start(outs, spec);
    const QELError err = QELProxyMailMatchReadLinev(&imap.mail, kQELProxyDirection_FromServer,
                                                    QELProxyIMAP4Pattern(pattern), 0, spec, outs);
    va_end(outs);
    return err;
}

bool sTookPart(const QELProxyMailMatch& match)
{
    return match.start >= 0 && match.end >= match.start && match.source != nullptr;
}

QELError sNumber(QELProxyIMAP4Context& imap, u32 pattern, u32* value)
{
    QELProxyMailMatch digits{};
    const QELError err = sRead(imap, QELProxyIMAP4Pattern(pattern), "%1m", &digits);
    if (err != kQELError_NoErr)
        return err;
    return QELProxyIMAP4ParseNumber(QELProxyIMAP4MatchBytes(digits),
                                    static_cast<u64>(digits.end - digits.start), value)
               ? kQELError_NoErr
               : kQELError_MatchNotFound;
}

// The server window's cursor as the start of a span.
QELProxyMailMatch sHere(QELProxyIMAP4Context& imap)
{
    QELProxyData* window = QELProxyMailWindow(&imap.mail, kIMAP4Server);
    return {static_cast<i64>(window->cursor), static_cast<i64>(window->cursor), 0, window};
}

void sEndSpan(QELProxyIMAP4Context& imap, QELProxyMailMatch& span)
{
    span.end = static_cast<i64>(QELProxyMailWindow(&imap.mail, kIMAP4Server)->cursor);
}

struct Walk {
    QELProxyIMAP4Context& imap;
    QELProxyIMAP4MailboxMessage* record; // none beyond the shadow
    QELProxyIMAP4FetchSpans spans;
    bool* relay;
    bool internal;
    u32 number;
    bool sawFLAGS = false;
    bool sawUID = false;
    bool sawWhole = false; // BODY[] without part or origin
    QELProxyMailMatch headers{}; // BODY[] or BODY[HEADER] without part or origin
    u8 headersQuoted = 0;
};

u32 sFlags(const Walk& walk)
{
    return walk.record != nullptr ? walk.record->flags : 0;
}

bool sEncoded(const Walk& walk)
{
    return (sFlags(walk) & kQELProxyIMAP4Message_Encoded) != 0;
}

bool sPlain(const Walk& walk)
{
    return (sFlags(walk) & kChecked) == kChecked && !sEncoded(walk);
}

void sLearnUID(Walk& walk, u32 uid)
{
    QELProxyIMAP4MailboxMessage* record = walk.record;
    if (record == nullptr || (record->flags & kQELProxyIMAP4Message_UIDKnown) != 0)
        return;
    record->uid = uid;
    record->flags |= kQELProxyIMAP4Message_UIDKnown;
    if ((record->flags & kChecked) == kChecked)
        return;
    bool decoded = false;
    if (QELProxyIMAP4IsMessageCached(&walk.imap, uid, &decoded))
        record->flags |= kChecked | (decoded ? kQELProxyIMAP4Message_Encoded : 0u);
}

// RFC822, RFC822.HEADER, RFC822.TEXT and RFC822.SIZE.
QELError sRFC822(Walk& walk, u32 kind)
{
    QELError err = kQELError_NoErr;
    if (kind == kRFC822_SIZE) {
        u32 value = 0;
        err = sNumber(walk.imap, kQELProxyIMAP4Pattern_SpaceNumber, &value);
        if (err == kQELError_NoErr && walk.record != nullptr)
            walk.record->size = value;
    } else {
        err = QELProxyIMAP4ReadAtomQuotedLiteral(&walk.imap, kIMAP4Server,
                                                 kQELProxyIMAP4Pattern_SpaceNString, nullptr,
                                                 nullptr);
    }
    if (walk.record == nullptr || (sFlags(walk) & kChecked) == 0 || sEncoded(walk))
        *walk.relay = false;
    return err;
}

QELError sStructure(Walk& walk, bool structure)
{
    QELProxyIMAP4Context& imap = walk.imap;
    QELError err = sPattern(imap, kQELProxyIMAP4Pattern_Space, "");
    u8 encoded = 0;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4MatchBodyMsgAtt(&imap, structure ? 1 : 0, &encoded);
    if (err != kQELError_NoErr)
        return err;
    if (!sPlain(walk))
        *walk.relay = false;
    if (walk.internal && imap.fetchPendingSet != nullptr && *walk.relay &&
        walk.record != nullptr) {
        walk.record->flags |= kChecked | (encoded ? kQELProxyIMAP4Message_Encoded : 0u);
        if (!encoded)
            QELProxyIMAP4IDMapRemove(&imap.fetchPendingSet, walk.number);
    }
    return kQELError_NoErr;
}

// Further names of a HEADER.FIELDS list, up to ")"; literals read out.
QELError sResponseFieldNames(QELProxyIMAP4Context& imap)
{
    for (;;) {
        QELProxyMailMatch close{};
        QELProxyMailMatch literal{};
        QELError err = sPattern(imap, kQELProxyIMAP4Pattern_SectionHeaderField, "%2m%8m", &close,
                                &literal);
        if (err != kQELError_NoErr || sTookPart(close))
            return err;
        if (sTookPart(literal)) {
            err = QELProxyIMAP4ReadLiteralData(&imap, kIMAP4Server, &literal, nullptr);
            if (err != kQELError_NoErr)
                return err;
        }
    }
}

// BODY[section]<origin> and its value.
QELError sSection(Walk& walk)
{
    QELProxyIMAP4Context& imap = walk.imap;
    QELProxyMailMatch part{};
    QELProxyMailMatch kind{};
    QELProxyMailMatch fields{};
    QELProxyMailMatch literal{};
    QELError err = sPattern(imap, kQELProxyIMAP4Pattern_SectionPart, "%1m%9i%10m%16m", &part,
                            &kind, &fields, &literal);
    if (err == kQELError_MatchNotFound) {
        part = {};
        part.start = -1;
        err = sPattern(imap, kQELProxyIMAP4Pattern_SectionMsgText, "%9i%10m%16m", &kind, &fields,
                       &literal);
    }
    if (err != kQELError_NoErr)
        return err;
    if (sTookPart(fields)) {
        if (sTookPart(literal))
            err = QELProxyIMAP4ReadLiteralData(&imap, kIMAP4Server, &literal, nullptr);
        if (err == kQELError_NoErr)
            err = sResponseFieldNames(imap);
        if (err != kQELError_NoErr)
            return err;
    }
    QELProxyMailMatch origin{};
    err = sPattern(imap, kQELProxyIMAP4Pattern_SectionEndResponse, "%1m", &origin);
    QELProxyMailMatch value{};
    u8 quoted = 0;
    if (err == kQELError_NoErr)
        err = QELProxyIMAP4ReadAtomQuotedLiteral(&imap, kIMAP4Server,
                                                 kQELProxyIMAP4Pattern_SpaceNString, &value,
                                                 &quoted);
    if (err != kQELError_NoErr)
        return err;
    const bool bodyChecked = (sFlags(walk) & kQELProxyIMAP4Message_BodyChecked) != 0;
    if (!bodyChecked || sEncoded(walk))
        *walk.relay = false;
    const bool whole = kind.group == kIMAP4Section_WholeMessage;
    if (!sTookPart(part) && !sTookPart(origin) && (whole || kind.group == kIMAP4Section_HEADER)) {
        walk.headers = value;
        walk.headersQuoted = quoted;
    }
    if (!sTookPart(part) && !sTookPart(origin) && whole) {
        walk.sawWhole = true;
        walk.spans.body = value;
        walk.spans.bodyQuoted = quoted;
    }
    return kQELError_NoErr;
}

QELError sAttribute(Walk& walk)
{
    QELProxyIMAP4Context& imap = walk.imap;
    QELProxyMailMatch attribute{};
    QELProxyMailMatch kind{};
    QELProxyMailMatch structure{};
    QELError err = sPattern(imap, kQELProxyIMAP4Pattern_FETCHCmdAtt, "%2i%8i%12m", &attribute,
                            &kind, &structure);
    if (err != kQELError_NoErr)
        return err; // an attribute the grammar does not know: the response is unreadable
    u32 value = 0;
    switch (attribute.group) {
    case kAtt_ENVELOPE:
        walk.spans.envelope = sHere(imap);
        err = QELProxyIMAP4MatchEnvelopeMsgAtt(&imap);
        sEndSpan(imap, walk.spans.envelope);
        return err;
    case kAtt_FLAGS:
        walk.sawFLAGS = true;
        return sPattern(imap, kQELProxyIMAP4Pattern_FLAGSFetchResponse, "%0m", &walk.spans.flags);
    case kAtt_INTERNALDATE:
        return sPattern(imap, kQELProxyIMAP4Pattern_SpaceDate_Time, "%0m",
                        &walk.spans.internalDate);
    case kAtt_RFC822: return sRFC822(walk, kind.group);
    case kAtt_BODY: return sStructure(walk, sTookPart(structure));
    case kAtt_UID:
        err = sNumber(imap, kQELProxyIMAP4Pattern_SpaceNZNumber, &value);
        if (err == kQELError_NoErr) {
            walk.sawUID = true;
            sLearnUID(walk, value);
        }
        return err;
    case kAtt_Section: return sSection(walk);
    default: return kQELError_MatchNotFound;
    }
}

QELError sAttributes(Walk& walk)
{
    for (;;) {
        QELError err = sAttribute(walk);
        if (err != kQELError_NoErr)
            return err;
        QELProxyMailMatch close{};
        err = sPattern(walk.imap, kQELProxyIMAP4Pattern_ListNext, "%3m", &close);
        if (err != kQELError_NoErr)
            return err;
        if (sTookPart(close))
            return sRead(walk.imap, &gQELProxyMailEndOfLineRegEx, "");
    }
}

// Whether the response carried what the pending FETCH asked: an unrelated
// response (a flag change sent before the real one) leaves the number
// pending.
bool sAnswersPending(const Walk& walk)
{
    switch (walk.imap.fetchPendingClass) {
    case kQELProxyIMAP4Pending_Passthrough:
    case kQELProxyIMAP4Pending_Cached: return walk.sawUID;
    case kQELProxyIMAP4Pending_Uncached: return walk.sawUID && walk.sawWhole;
    default: return true; // an internal fetch's pending set
    }
}

// A value's bytes: a literal's as they lie, a quoted string's unescaped
// into `scratch`.
std::string_view sValue(const QELProxyMailMatch& value, u8 quoted, std::string& scratch)
{
    if (!sTookPart(value) || value.end <= value.start)
        return {};
    const char* bytes = reinterpret_cast<const char*>(QELProxyIMAP4MatchBytes(value));
    const std::string_view raw(bytes, static_cast<size_t>(value.end - value.start));
    if (!quoted)
        return raw;
    scratch.clear();
    std::string_view inner = raw;
    if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"')
        inner = inner.substr(1, inner.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size())
            ++i;
        scratch += inner[i];
    }
    return scratch;
}

bool sPending(const Walk& walk, u32 number)
{
    return walk.imap.fetchPendingSet != nullptr &&
           QELProxyIMAP4IDMapContains(&walk.imap.fetchPendingSet, number);
}

// Steps of a body-checked message's response before it is answered: the
// MessageHeaders event, then the decoding of an encoded message that is not
// cached yet and came whole.
QELError sInspect(Walk& walk, QELProxyIMAP4Decoded& decoded, bool& ownValue)
{
    if ((sFlags(walk) & kQELProxyIMAP4Message_BodyChecked) == 0)
        return kQELError_NoErr;
    std::string scratch;
    const std::string_view headers = sValue(walk.headers, walk.headersQuoted, scratch);
    QELError err = QELProxyIMAP4RaiseMessageHeaders(
        &walk.imap, reinterpret_cast<const u8*>(headers.data()), static_cast<u32>(headers.size()));
    if (err != kQELError_NoErr || !sEncoded(walk) || decoded.Holds() || !walk.sawWhole)
        return err;
    const std::string_view body = sValue(walk.spans.body, walk.spans.bodyQuoted, scratch);
    err = QELProxyIMAP4DecodeMessage(&walk.imap, walk.record,
                                     reinterpret_cast<const u8*>(body.data()),
                                     static_cast<u32>(body.size()), &decoded);
    ownValue = err == kQELError_NoErr && decoded.plain && !*walk.relay;
    return err;
}

// The end of the response: the decoding, the answer from the decrypted
// form, what an internal fetch hides, and the pending set.
QELError sEnd(Walk& walk, u32 number, QELError err)
{
    QELProxyIMAP4Context& imap = walk.imap;
    QELProxyIMAP4Decoded decoded;
    // Only encoded messages are ever cached decrypted.
    if (walk.record != nullptr && (walk.record->flags & kQELProxyIMAP4Message_UIDKnown) != 0 &&
        sEncoded(walk))
        QELProxyIMAP4LookUpDecoded(&imap, walk.record->uid, &decoded);
    bool ownValue = false;
    if (err == kQELError_NoErr && walk.record != nullptr)
        err = sInspect(walk, decoded, ownValue);
    const bool pending = sPending(walk, number);
    if (err == kQELError_NoErr && !decoded.stopped && imap.fetchInfo != nullptr && pending &&
        (sFlags(walk) & kChecked) != 0 && sAnswersPending(walk) &&
        ((sEncoded(walk) && decoded.Holds()) || ownValue)) {
        std::string scratch;
        const std::string_view own = sValue(walk.spans.body, walk.spans.bodyQuoted, scratch);
        err = decoded.Holds()
                  ? QELProxyIMAP4AnswerFromDecoded(&imap, number, &walk.spans, decoded.Data(),
                                                   decoded.Length())
                  : QELProxyIMAP4AnswerFromDecoded(&imap, number, &walk.spans,
                                                   reinterpret_cast<const u8*>(own.data()),
                                                   static_cast<u32>(own.size()));
        *walk.relay = false;
        if (err == kQELError_NoErr)
            QELProxyIMAP4IDMapRemove(&imap.fetchPendingSet, number);
    }
    if (walk.internal && !walk.sawFLAGS)
        *walk.relay = false;
    if (*walk.relay && pending && sAnswersPending(walk))
        QELProxyIMAP4IDMapRemove(&imap.fetchPendingSet, number);
    return err;
}

} // namespace

QELError QELProxyIMAP4AnswerFromDecoded(QELProxyIMAP4Context* imap, u32 number,
                                        const QELProxyIMAP4FetchSpans* spans, const u8* data,
                                        u32 length)
{
    if (QELProxyIMAP4TestAnswerDecoded)
        return QELProxyIMAP4TestAnswerDecoded(imap, number, spans, data, length);
    return QELProxyIMAP4AnswerFromDecodedDirect(imap, number, spans, data, length);
}

QELError QELProxyIMAP4AnswerFromDecodedDirect(QELProxyIMAP4Context* imap, u32 number,
                                              const QELProxyIMAP4FetchSpans* spans,
                                              const u8* data, u32 length)
{
    QELProxyIMAP4MailboxMessage* record = nullptr;
    if (number >= 1 && number <= QELProxyIMAP4CountShadowMessages(&imap->shadow))
        QELProxyIMAP4PeekShadowMessage(imap, &record, number);
    if (record == nullptr)
        return kQELError_InternalError;
    return QELProxyIMAP4SendDecodedFetchResponse(imap, number, *record, data, length, *spans);
}

QELError QELProxyIMAP4HandleFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay)
{
    if (imap == nullptr || relay == nullptr)
        return kQELError_BadParameters;
    Walk walk{*imap, nullptr, {}, relay, imap->internalFetchActive != 0, number};
    walk.spans.envelope.start = -1;
    walk.spans.flags.start = -1;
    walk.spans.internalDate.start = -1;
    walk.spans.body.start = -1;
    // Peeked, never fetched: the response's own UID fills the record.
    if (number >= 1 && number <= QELProxyIMAP4CountShadowMessages(&imap->shadow))
        QELProxyIMAP4PeekShadowMessage(imap, &walk.record, number);
    return sEnd(walk, number, sAttributes(walk));
}
