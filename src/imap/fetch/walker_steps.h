// The small steps that the structure walkers take on the server side: one
// grammar pattern at the cursor, the string readers, and the cursor itself.
#pragma once

#include <cstdint>

#include "QELproxy.h"
#include "imap/session/imap_context.h"

namespace QELProxy::walk {

constexpr u8 kServerSide = kQELProxyDirection_FromServer;

bool Took(const QELProxyMailMatch& m) noexcept;

// One pattern with a spec of outputs (null for none).
QELError Pattern(QELProxyNewIMAP4Context* imap, const QELRegEx& regex, const char* spec = nullptr,
                 QELProxyMailMatch* a = nullptr, QELProxyMailMatch* b = nullptr);
// A pattern whose group `group` took part or not; -11974 when it failed.
QELError PatternGroup(QELProxyNewIMAP4Context* imap, const QELRegEx& regex, const char* spec,
                      bool& took);

// The fixed-text steps: with "less-regex" set they test the buffered bytes
// directly, otherwise they match the grammar's pattern; both consume the
// same bytes.
QELError OpenParen(QELProxyNewIMAP4Context* imap);
QELError CloseParen(QELProxyNewIMAP4Context* imap);
QELError Space(QELProxyNewIMAP4Context* imap);
QELError SpaceOpenParen(QELProxyNewIMAP4Context* imap);
// A blank and "(" (`list` true) or NIL in any case (`list` false).
QELError SpaceOpenParenOrNIL(QELProxyNewIMAP4Context* imap, bool& list);
// ")" (`end` true), a blank, or nothing; never fails for want of a match.
QELError ListNext(QELProxyNewIMAP4Context* imap, bool& end);

// Blank and number (any value up to 4294967295).
QELError SpaceNumber(QELProxyNewIMAP4Context* imap);
// nstring readers; `out` and `quoted` may be null.
QELError NString(QELProxyNewIMAP4Context* imap, bool leadingBlank);
// string readers (quoted or literal), `out` and `quoted` may be null.
QELError String(QELProxyNewIMAP4Context* imap, bool leadingBlank, QELProxyMailMatch* out = nullptr,
                u8* quoted = nullptr);

uint64_t Cursor(QELProxyNewIMAP4Context* imap) noexcept;
void SetCursor(QELProxyNewIMAP4Context* imap, uint64_t at) noexcept;

} // namespace QELProxy::walk
