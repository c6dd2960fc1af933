// The ENVELOPE walker.
#include "core/buffers/byte_window.h"
#include "core/log/logging.h"
#include "imap/fetch/structure_walkers.h"
#include "imap/fetch/walker_steps.h"
#include "imap/frame/c_boundary.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/imap_proxy.h"

namespace QELProxy {

namespace {

using namespace walk;

// Pattern form: NIL, or "(" then addresses of four nstrings each, with an
// optional blank between them, up to ")".
QELError AddressListByPattern(QELProxyNewIMAP4Context* imap)
{
    bool list = false;
    QELError err = SpaceOpenParenOrNIL(imap, list);
    if (err != kQELError_NoErr || !list)
        return err;
    for (;;) {
        if ((err = OpenParen(imap)) != kQELError_NoErr ||
            (err = NString(imap, false)) != kQELError_NoErr ||
            (err = NString(imap, true)) != kQELError_NoErr ||
            (err = NString(imap, true)) != kQELError_NoErr ||
            (err = NString(imap, true)) != kQELError_NoErr ||
            (err = CloseParen(imap)) != kQELError_NoErr)
            return err;
        bool end = false;
        if ((err = ListNext(imap, end)) != kQELError_NoErr)
            return err;
        if (end)
            return kQELError_NoErr;
    }
}

// Hand-coded form: a blank, then NIL or one balanced group on the buffered
// line. A literal inside the list ends that line, so the group cannot close;
// the list is then read again from the same place by the pattern form,
// which reads literals.
QELError AddressListByHand(QELProxyNewIMAP4Context* imap)
{
    IMAPServerConnection& server = imap->proxy->server;
    const uint64_t start = Cursor(imap);
    const QELError err = QELProxyGuardedCall([&]() -> QELError {
        server.BufferLine();
        if (!server.MatchStrI(" "))
            return kQELError_MatchNotFound;
        if (server.MatchStrI("NIL"))
            return kQELError_NoErr;
        QELProxyMailMatch group{};
        return server.MatchBalancedParens(group) ? kQELError_NoErr : kQELError_MatchNotFound;
    });
    if (err != kQELError_MatchNotFound)
        return err;
    SetCursor(imap, start);
    return AddressListByPattern(imap);
}

QELError AddressList(QELProxyNewIMAP4Context* imap)
{
    const QELError err = LessRegex() ? AddressListByHand(imap) : AddressListByPattern(imap);
    return QELProxyLogResult(err, "ProxyLib error: imap22");
}

QELError Envelope(QELProxyNewIMAP4Context* imap)
{
    QELError err = kQELError_NoErr;
    if ((err = SpaceOpenParen(imap)) != kQELError_NoErr ||
        (err = NString(imap, false)) != kQELError_NoErr || // date
        (err = NString(imap, true)) != kQELError_NoErr)    // subject
        return err;
    for (int list = 0; list < 6; ++list) // from, sender, reply-to, to, cc, bcc
        if ((err = AddressList(imap)) != kQELError_NoErr)
            return err;
    if ((err = NString(imap, true)) != kQELError_NoErr || // in-reply-to
        (err = NString(imap, true)) != kQELError_NoErr)   // message-id
        return err;
    return CloseParen(imap);
}

} // namespace

} // namespace QELProxy

QELError QELProxyNewIMAP4MatchEnvelopeMsgAtt(QELProxyNewIMAP4Context* imap)
{
    if (imap == nullptr || imap->proxy == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap23");
    return QELProxyLogResult(QELProxy::Envelope(imap), "ProxyLib error: imap23");
}
