// The attributes of a server FETCH response, one at a time: UID and
// RFC822.SIZE fill the shadow, FLAGS and INTERNALDATE are kept for answers
// built from a decrypted message, and any other attribute ends the walk
// with the rest of the response read as it came.
#include "mailproxy/imap4/imap4_fetch_walk.h"

#include <cstdarg>

#include "mailproxy/common/mail_line_reader.h"
#include "mailproxy/common/mail_match_read.h"
#include "mailproxy/common/mail_patterns.h"
#include "mailproxy/imap4/imap4_patterns.h"
#include "mailproxy/imap4/imap4_reader.h"
#include "mailproxy/imap4/imap4_shadow.h"
#include "mailproxy/imap4/imap4_shadow_store.h"
#include "mailproxy/imap4/imap4_untagged.h"

namespace {

// FETCHCmdAtt: "%2i" the attribute, "%8i" the RFC822 kind.
constexpr u32 kAtt_FLAGS = 3;
constexpr u32 kAtt_INTERNALDATE = 4;
constexpr u32 kAtt_RFC822 = 5;
constexpr u32 kAtt_UID = 13;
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

struct Walk {
    QELProxyIMAP4Context& imap;
    QELProxyIMAP4MailboxMessage* record; // none beyond the shadow
    QELProxyIMAP4FetchSpans spans;
    bool sawFLAGS = false;
};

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

// One attribute with its value. `rest` is set when the rest of the response,
// up to its end of line, was read as it came.
QELError sAttribute(Walk& walk, bool& rest)
{
    QELProxyIMAP4Context& imap = walk.imap;
    QELProxyMailMatch attribute{};
    QELProxyMailMatch kind{};
    QELProxyMailMatch structure{};
    QELError err = sRead(imap, QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_FETCHCmdAtt),
                         "%2i%8i%12m", &attribute, &kind, &structure);
    if (err != kQELError_NoErr)
        return err; // an attribute the grammar does not know: the response is unreadable
    u32 value = 0;
    switch (attribute.group) {
    case kAtt_UID:
        err = sNumber(imap, kQELProxyIMAP4Pattern_SpaceNZNumber, &value);
        if (err == kQELError_NoErr)
            sLearnUID(walk, value);
        return err;
    case kAtt_RFC822:
        if (kind.group != kRFC822_SIZE)
            break;
        err = sNumber(imap, kQELProxyIMAP4Pattern_SpaceNumber, &value);
        if (err == kQELError_NoErr && walk.record != nullptr)
            walk.record->size = value;
        return err;
    case kAtt_FLAGS:
        walk.sawFLAGS = true;
        return sRead(imap, QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_FLAGSFetchResponse), "%0m",
                     &walk.spans.flags);
    case kAtt_INTERNALDATE:
        return sRead(imap, QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_SpaceDate_Time), "%0m",
                     &walk.spans.internalDate);
    default:
        break;
    }
    rest = true;
    return QELProxyIMAP4ReadFETCHResponse(&imap, 0, nullptr);
}

QELError sAttributes(Walk& walk)
{
    for (;;) {
        bool rest = false;
        QELError err = sAttribute(walk, rest);
        if (err != kQELError_NoErr || rest)
            return err;
        QELProxyMailMatch close{};
        err = sRead(walk.imap, QELProxyIMAP4Pattern(kQELProxyIMAP4Pattern_ListNext), "%3m",
                    &close);
        if (err != kQELError_NoErr)
            return err;
        if (close.start >= 0)
            return sRead(walk.imap, &gQELProxyMailEndOfLineRegEx, "");
    }
}

} // namespace

QELError QELProxyIMAP4HandleFETCHResponse(QELProxyIMAP4Context* imap, u32 number, bool* relay)
{
    if (imap == nullptr || relay == nullptr)
        return kQELError_BadParameters;
    const bool internal = imap->internalFetchActive != 0;
    Walk walk{*imap, nullptr, {}};
    walk.spans.flags.start = -1;
    walk.spans.internalDate.start = -1;
    // Peeked, never fetched: the response's own UID fills the record.
    if (number >= 1 && number <= QELProxyIMAP4CountShadowMessages(&imap->shadow))
        QELProxyIMAP4PeekShadowMessage(imap, &walk.record, number);
    const QELError err = sAttributes(walk);
    if (internal && !walk.sawFLAGS)
        *relay = false;
    return err;
}
