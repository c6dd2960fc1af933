// Strings, literals and date-times read at a side's cursor.
#include "imap/session/readers.h"

#include <string_view>

#include "core/log/logging.h"
#include "core/buffers/byte_window.h"
#include "imap/frame/c_boundary.h"
#include "imap/frame/match_value.h"
#include "imap/grammar/imap_patterns.h"
#include "imap/grammar/proxy_matchers.h"
#include "imap/session/imap_proxy.h"
#include "imap/session/literal_data.h"
#include "mailproxy/common/mail_match_read.h"

namespace {

using QELProxy::IMAPProxy;

constexpr u8 kClientSide = kQELProxyDirection_FromClient;
constexpr u8 kServerSide = kQELProxyDirection_FromServer;
// A count with the top bit set, or the converter's overflow value, is no
// count.
constexpr u32 kMaxLiteralCount = 0x7FFFFFFE;

bool sTookPart(const QELProxyMailMatch& match)
{
    return match.start >= 0 && match.end >= match.start;
}

// An empty value at the side's cursor.
void sEmptyAtCursor(QELProxyNewIMAP4Context* imap, u8 side, QELProxyMailMatch* out)
{
    QELProxyData* window = QELProxyMailWindow(&imap->mail, side);
    const i64 at = static_cast<i64>(window->cursor);
    *out = {at, at, 0, window};
}

void sSetQuoted(u8* quoted, bool value)
{
    if (quoted != nullptr)
        *quoted = value ? 1 : 0;
}

QELProxy::IMAPConnection& sConnection(IMAPProxy& session, u8 side)
{
    if (side == kClientSide)
        return session.client;
    return session.server;
}

// The hand-coded twin of a string pattern; null for a pattern without one.
using StringScan = bool (QELProxy::IMAPConnection::*)(QELProxyMailMatch&, bool&, bool&);
StringScan sScanFor(const QELRegEx* pattern)
{
    using QELProxy::IMAPConnection;
    if (pattern == &QELProxy::gSpaceNStringRegEx)
        return &IMAPConnection::MatchSpaceNString;
    if (pattern == &QELProxy::gNStringRegEx)
        return &IMAPConnection::MatchNString;
    if (pattern == &QELProxy::gSpaceAStringRegEx)
        return &IMAPConnection::MatchSpaceAString;
    if (pattern == &QELProxy::gAStringRegEx)
        return &IMAPConnection::MatchAString;
    return nullptr;
}

QELError sScanAtomQuotedLiteral(QELProxyNewIMAP4Context* imap, const QELRegEx* pattern,
                                QELProxyMailMatch* out, u8* quoted)
{
    const StringScan scan = sScanFor(pattern);
    if (scan == nullptr)
        return kQELError_MatchNotFound;
    IMAPProxy& session = *imap->proxy;
    return QELProxy::QELProxyGuardedCall([&]() -> QELError {
        // The scans see buffered bytes only.
        session.server.BufferLine();
        bool isQuoted = false;
        bool isLiteral = false;
        if (!(session.server.*scan)(*out, isQuoted, isLiteral))
            return kQELError_MatchNotFound;
        sSetQuoted(quoted, isQuoted);
        if (!isLiteral)
            return kQELError_NoErr;
        const QELProxyMailMatch header = *out;
        const QELError err = QELProxyNewIMAP4ReadAnnouncedLiteral(imap, kServerSide, header, out);
        if (err != kQELError_NoErr)
            return err;
        session.server.BufferLine();
        return kQELError_NoErr;
    });
}

QELError sMatchAtomQuotedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                 const QELRegEx* pattern, QELProxyMailMatch* out, u8* quoted)
{
    QELProxyMailMatch atom{};
    QELProxyMailMatch quotedString{};
    QELProxyMailMatch literal{};
    const QELError err = QELProxyMailMatchReadLine(&imap->mail, side, pattern, 0, "%2m%3m%5m",
                                                   &atom, &quotedString, &literal);
    if (err != kQELError_NoErr)
        return err;
    sSetQuoted(quoted, sTookPart(quotedString));
    if (sTookPart(atom)) {
        *out = atom;
    } else if (sTookPart(quotedString)) {
        *out = quotedString;
    } else if (sTookPart(literal)) {
        return QELProxyNewIMAP4ReadAnnouncedLiteral(imap, side, literal, out);
    } else {
        sEmptyAtCursor(imap, side, out);
    }
    return kQELError_NoErr;
}

} // namespace

QELError QELProxyNewIMAP4ReadAnnouncedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                              const QELProxyMailMatch& header,
                                              QELProxyMailMatch* data)
{
    if (imap == nullptr)
        return kQELError_BadParameters;
    std::string_view text = QELProxy::AsStringView(header);
    const size_t brace = text.find('{');
    text = brace == std::string_view::npos ? std::string_view() : text.substr(brace + 1);
    u32 count = 0;
    if (!QELProxy::ParseIMAPNumber(text, count) || count > kMaxLiteralCount) {
        _qelProxyLogDebug(&imap->mail.header, "literal count refused");
        if (side != kClientSide && imap->proxy != nullptr)
            imap->proxy->state = QELProxy::kIMAPState_Ended;
        return QELProxyLogResult(kQELError_MatchNotFound, "ProxyLib error: imap19");
    }
    return QELProxyLogResult(QELProxyNewIMAP4ReadLiteralData(imap, side, count, data),
                             "ProxyLib error: imap19");
}

QELError QELProxy::sReadQuotedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                      const QELRegEx* pattern, QELProxyMailMatch* out,
                                      u8* quoted)
{
    if (imap == nullptr || pattern == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap21");
    QELProxyMailMatch scratch{};
    if (out == nullptr)
        out = &scratch;
    QELProxyMailMatch quotedString{};
    QELProxyMailMatch literal{};
    QELError err = QELProxyMailMatchReadLine(&imap->mail, side, pattern, 0, "%2m%4m",
                                             &quotedString, &literal);
    if (err == kQELError_NoErr) {
        sSetQuoted(quoted, sTookPart(quotedString));
        if (sTookPart(quotedString))
            *out = quotedString;
        else if (sTookPart(literal))
            err = QELProxyNewIMAP4ReadAnnouncedLiteral(imap, side, literal, out);
        else
            sEmptyAtCursor(imap, side, out);
    }
    return QELProxyLogResult(err, "ProxyLib error: imap21");
}

QELError QELProxyNewIMAP4ReadAtomQuotedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                               const QELRegEx* pattern, QELProxyMailMatch* out,
                                               u8* quoted)
{
    if (imap == nullptr || imap->proxy == nullptr || pattern == nullptr)
        return QELProxyLogResult(kQELError_BadParameters, "ProxyLib error: imap20");
    QELProxyMailMatch scratch{};
    if (out == nullptr)
        out = &scratch;
    const QELError err = side == kServerSide && QELProxy::LessRegex()
                             ? sScanAtomQuotedLiteral(imap, pattern, out, quoted)
                             : sMatchAtomQuotedLiteral(imap, side, pattern, out, quoted);
    return QELProxyLogResult(err, "ProxyLib error: imap20");
}

QELError QELProxyNewIMAP4ReadSpaceDateTime(QELProxyNewIMAP4Context* imap, u8 side,
                                           QELProxyMailMatch* out)
{
    if (imap == nullptr || imap->proxy == nullptr)
        return kQELError_BadParameters;
    QELProxyMailMatch scratch{};
    if (out == nullptr)
        out = &scratch;
    if (!QELProxy::LessRegex())
        return QELProxyMailMatchReadLine(&imap->mail, side, &QELProxy::gSpaceDate_TimeRegEx, 0,
                                         "%0m", out);
    if (side != kClientSide && side != kServerSide)
        return kQELError_BadParameters;
    QELProxy::IMAPConnection& connection = sConnection(*imap->proxy, side);
    return QELProxy::QELProxyGuardedCall([&]() -> QELError {
        connection.BufferLine();
        return connection.MatchSpaceDateTime(*out) ? kQELError_NoErr : kQELError_MatchNotFound;
    });
}
