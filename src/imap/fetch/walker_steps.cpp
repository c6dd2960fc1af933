#include "imap/fetch/walker_steps.h"

#include "core/buffers/byte_window.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/imap_proxy.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/session/readers.h"
#include "mailproxy/common/mail_context.h"
#include "mailproxy/common/mail_match_read.h"

namespace QELProxy::walk {

bool Took(const QELProxyMailMatch& m) noexcept
{
    return m.start >= 0 && m.end >= m.start;
}

QELError Pattern(QELProxyNewIMAP4Context* imap, const QELRegEx& regex, const char* spec,
                 QELProxyMailMatch* a, QELProxyMailMatch* b)
{
    if (b != nullptr)
        return QELProxyMailMatchReadLine(&imap->mail, kServerSide, &regex, 0, spec, a, b);
    if (a != nullptr)
        return QELProxyMailMatchReadLine(&imap->mail, kServerSide, &regex, 0, spec, a);
    return QELProxyMailMatchReadLine(&imap->mail, kServerSide, &regex, 0, nullptr);
}

QELError PatternGroup(QELProxyNewIMAP4Context* imap, const QELRegEx& regex, const char* spec,
                      bool& took)
{
    QELProxyMailMatch m{};
    const QELError err = Pattern(imap, regex, spec, &m);
    took = err == kQELError_NoErr && Took(m);
    return err;
}

namespace {

// Runs `scan` over the buffered line at the server cursor.
template <class Scan>
QELError ByHand(QELProxyNewIMAP4Context* imap, Scan scan)
{
    IMAPServerConnection& server = imap->proxy->server;
    return QELProxyGuardedCall([&]() -> QELError {
        server.BufferLine();
        return scan(server) ? kQELError_NoErr : kQELError_MatchNotFound;
    });
}

QELError Fixed(QELProxyNewIMAP4Context* imap, const QELRegEx& regex, const char* text)
{
    if (!LessRegex())
        return Pattern(imap, regex);
    return ByHand(imap, [text](IMAPServerConnection& server) { return server.MatchStrI(text); });
}

} // namespace

QELError OpenParen(QELProxyNewIMAP4Context* imap)
{
    return Fixed(imap, gOpenParenRegEx, "(");
}

QELError CloseParen(QELProxyNewIMAP4Context* imap)
{
    return Fixed(imap, gCloseParenRegEx, ")");
}

QELError Space(QELProxyNewIMAP4Context* imap)
{
    return Fixed(imap, gSpaceRegEx, " ");
}

QELError SpaceOpenParen(QELProxyNewIMAP4Context* imap)
{
    return Fixed(imap, gSpaceOpenParenRegEx, " (");
}

QELError SpaceOpenParenOrNIL(QELProxyNewIMAP4Context* imap, bool& list)
{
    list = false;
    if (!LessRegex())
        return PatternGroup(imap, gSpaceOpenParenOrNILRegEx, "%2m", list);
    return ByHand(imap, [&list](IMAPServerConnection& server) {
        list = server.MatchStrI(" (");
        return list || server.MatchStrI(" NIL");
    });
}

QELError ListNext(QELProxyNewIMAP4Context* imap, bool& end)
{
    end = false;
    if (!LessRegex())
        return PatternGroup(imap, gListNextRegEx, "%3m", end);
    return ByHand(imap, [&end](IMAPServerConnection& server) {
        end = server.MatchStrI(")");
        if (!end)
            server.MatchStrI(" ");
        return true;
    });
}

QELError SpaceNumber(QELProxyNewIMAP4Context* imap)
{
    if (LessRegex()) {
        return ByHand(imap, [](IMAPServerConnection& server) {
            const uint64_t start = server.ReadBuffer()->cursor;
            u32 value = 0;
            if (server.MatchStrI(" ") && server.MatchAnyUInt32(value))
                return true;
            server.ReadBuffer()->cursor = start;
            return false;
        });
    }
    QELProxyMailMatch digits{};
    const QELError err = Pattern(imap, gSpaceNumberRegEx, "%1m", &digits);
    if (err != kQELError_NoErr)
        return err;
    u32 value = 0;
    return ParseIMAPNumber(AsStringView(digits), value) ? kQELError_NoErr
                                                        : kQELError_MatchNotFound;
}

QELError NString(QELProxyNewIMAP4Context* imap, bool leadingBlank)
{
    return QELProxyNewIMAP4ReadAtomQuotedLiteral(
        imap, kServerSide, leadingBlank ? &gSpaceNStringRegEx : &gNStringRegEx, nullptr, nullptr);
}

QELError String(QELProxyNewIMAP4Context* imap, bool leadingBlank, QELProxyMailMatch* out,
                u8* quoted)
{
    return sReadQuotedLiteral(imap, kServerSide, leadingBlank ? &gSpaceStringRegEx : &gStringRegEx,
                              out, quoted);
}

uint64_t Cursor(QELProxyNewIMAP4Context* imap) noexcept
{
    return QELProxyMailWindow(&imap->mail, kServerSide)->cursor;
}

void SetCursor(QELProxyNewIMAP4Context* imap, uint64_t at) noexcept
{
    QELProxyMailWindow(&imap->mail, kServerSide)->cursor = at;
}

} // namespace QELProxy::walk
