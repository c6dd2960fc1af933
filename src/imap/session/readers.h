// Readers of the values a command or response carries at a side's cursor:
// a quoted string or literal, an atom, quoted string or literal, and a
// date-time. Side 1 is the client, 3 the server. They return a QELError (no
// exception leaves them), and a failure is noted under the reader's label.
//
// An out match covers a quoted string with its quotes, an atom as it
// stands, and a literal's bytes (its announcement already read past). It
// points into the side's read window and holds until that is consumed.
#pragma once

#include "QELproxy.h"
#include "imap/session/imap_context.h"

// Reads the bytes of the literal whose announcement "{n}" CR LF `header`
// covers; the cursor stands right after the announcement. The count is
// refused with -11974 when it does not fit in 31 bits (on the server side
// the session then ends: the server sends the bytes anyway); otherwise as
// QELProxyNewIMAP4ReadLiteralData.
QELError QELProxyNewIMAP4ReadAnnouncedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                              const QELProxyMailMatch& header,
                                              QELProxyMailMatch* data);

// `pattern` String or SpaceString, read with "%2m%4m": a quoted string
// (`quoted` 1), a literal (0), or neither, which is an empty value at the
// cursor (0). `out` and `quoted` may be null.
namespace QELProxy {
QELError sReadQuotedLiteral(QELProxyNewIMAP4Context* imap, u8 side, const QELRegEx* pattern,
                            QELProxyMailMatch* out, u8* quoted);
}

// `pattern` AString, SpaceAString, NString or SpaceNString. On the server
// side under less-regex the matching hand-coded scan runs over the buffered
// line (NIL counts as quoted there); after a literal the next line is
// buffered for the scans that follow. Otherwise "%2m%3m%5m": atom or NIL
// (`quoted` 0), quoted string (1) or literal (0). -11974 when nothing fits
// or the pattern has no hand-coded form. `out` and `quoted` may be null.
QELError QELProxyNewIMAP4ReadAtomQuotedLiteral(QELProxyNewIMAP4Context* imap, u8 side,
                                               const QELRegEx* pattern, QELProxyMailMatch* out,
                                               u8* quoted);

// A blank and a quoted date-time: under less-regex the hand-coded scan of
// the side (1 or 3, else -12000; no match -11974), otherwise SpaceDate_Time
// read with "%0m". `out` may be null.
QELError QELProxyNewIMAP4ReadSpaceDateTime(QELProxyNewIMAP4Context* imap, u8 side,
                                           QELProxyMailMatch* out);
