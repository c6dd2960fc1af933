#include "imap/fetch/walker_steps.h"

#include "core/buffers/byte_window.h"
#include "imap/frame/match_value.h"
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

QELError SpaceNumber(QELProxyNewIMAP4Context* imap)
{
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
