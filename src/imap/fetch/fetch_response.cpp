// The untagged FETCH responses as the mailbox shadow needs them: UID and
// RFC822.SIZE go into the shadow, FLAGS is read over, any other item ends
// the reading and the rest of the response is read whole. The proxy's own
// FETCH responses reach the client only when they carry FLAGS.
#include "core/log/logging.h"
#include "imap/frame/exception.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/imap_mailbox.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/server_lines.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy {

namespace {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;

enum : u32 {
    kItem_FLAGS = 3,
    kItem_RFC822 = 5,
    kItem_RFC822_SIZE = 9,
    kItem_UID = 13,
};

u32 sPatternNumber(IMAPProxy& session, const QELRegEx& regex, const char* where)
{
    QELProxyMailMatch number{};
    const QELError err =
        QELProxyMailMatchReadLine(session.mailContext, kServerSide, &regex, 0, "%1m", &number);
    if (err == kQELError_MatchNotFound)
        QEL_THROW(where, kQELError_MatchNotFound);
    QEL_THROW_IF_ERROR(where, err);
    return AsUInt32(number);
}

u32 sReadUID(IMAPProxy& session)
{
    if (!LessRegex())
        return sPatternNumber(session, gSpaceNZNumberRegEx, "HandleFetchResponse");
    u32 uid = 0;
    // A UID is never 0.
    if (!session.server.MatchStrI(" ") || !session.server.MatchAnyUInt32(uid) || uid == 0)
        QEL_THROW("HandleFetchResponse", kQELError_MatchNotFound);
    return uid;
}

void sReadFlags(IMAPProxy& session)
{
    if (LessRegex()) {
        QELProxyMailMatch list{};
        if (!session.server.MatchStrI(" ") || !session.server.MatchBalancedParens(list))
            QEL_THROW("HandleFetchResponse", kQELError_MatchNotFound);
        return;
    }
    const QELError err = QELProxyMailMatchReadLine(session.mailContext, kServerSide,
                                                   &gFLAGSFetchResponseRegEx, 0, nullptr);
    if (err == kQELError_MatchNotFound)
        QEL_THROW("HandleFetchResponse", kQELError_MatchNotFound);
    QEL_THROW_IF_ERROR("HandleFetchResponse", err);
}

// The rest of the response, literals included.
void sReadRest(IMAPProxy& session, bool& forward)
{
    if (!ReadServerLineWithLiterals(session))
        forward = false;
}

} // namespace

void IMAPProxy::HandleFetchResponse(u32 seq, bool& forward)
{
    if (!mailbox) {
        sReadRest(*this, forward);
        return;
    }
    bool internal = internalFETCHRunning != 0;
    // A message past the shadow's count (an EXISTS not yet taken in) is
    // learnt later by the window fetches.
    const bool known = seq >= 1 && seq <= mailbox->GetCount();
    for (;;) {
        u32 attribute = 0;
        u32 suffix = 0;
        bool structure = false;
        try {
            MatchFetchCommandAttribute(attribute, suffix, structure);
        } catch (const QELMatchNotFoundException&) {
            attribute = 0; // an item the proxy does not know
        }
        if (attribute == kItem_UID) {
            const u32 uid = sReadUID(*this);
            if (known)
                mailbox->SetMessageUID(seq, uid);
        } else if (attribute == kItem_RFC822 && suffix == kItem_RFC822_SIZE) {
            const u32 size = sPatternNumber(*this, gSpaceNumberRegEx, "HandleFetchResponse");
            if (known)
                mailbox->SetMessageSize(seq, size);
        } else if (attribute == kItem_FLAGS) {
            sReadFlags(*this);
            internal = false;
        } else {
            sReadRest(*this, forward);
            break;
        }
        u8 c = 0;
        if (MatchParenOrSpace(c) && c == ' ')
            continue;
        std::string rest;
        if (!MatchToEndOfLine(rest))
            sReadRest(*this, forward);
        break;
    }
    if (forward && internal)
        forward = false;
}

} // namespace QELProxy
