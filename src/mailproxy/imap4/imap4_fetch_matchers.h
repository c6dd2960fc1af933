// Stepping over the server's BODY, BODYSTRUCTURE and ENVELOPE values in a
// FETCH response, and over its strings, so that the FETCH walk reaches the
// next attribute with every literal read in order. Each matcher reads at
// the server window's cursor and leaves it after the element; -11974 when
// the text does not fit.
#pragma once

#include "mailproxy/imap4/imap4_context.h"

// Bodies, extension lists and embedded messages nest at most this deep.
constexpr u32 kQELProxyIMAP4MaxBodyDepth = 100;

// One body (after the blank before it). `encoded`, when given and 0, is set
// to 1 when a part's "name" or "filename" parameter names an encrypted or
// signed attachment.
QELError QELProxyIMAP4MatchBodyMsgAtt(QELProxyIMAP4Context* imap, u8 isStructure, u8* encoded);
// A body-fld-param (" NIL" or " (...)"), checking `name`'s value.
QELError QELProxyIMAP4MatchBodyFldParam(QELProxyIMAP4Context* imap, const u8* name,
                                        u32 nameLength, u8* encoded);
// One body extension; an item that consumes nothing is -11974.
QELError QELProxyIMAP4MatchBodyExtension(QELProxyIMAP4Context* imap);
// One envelope (with the blank before it).
QELError QELProxyIMAP4MatchEnvelopeMsgAtt(QELProxyIMAP4Context* imap);
// A quoted string or literal with `pattern` (items "%2m%4m"), and an atom,
// NIL, quoted string or literal (items "%2m%3m%5m"). `out` gets the quoted
// string with its quotes (`isQuoted` 1), the atom, or the literal's bytes.
QELError QELProxyIMAP4ReadQuotedLiteral(QELProxyIMAP4Context* imap, u8 side, u32 pattern,
                                        QELProxyMailMatch* out, u8* isQuoted);
QELError QELProxyIMAP4ReadAtomQuotedLiteral(QELProxyIMAP4Context* imap, u8 side, u32 pattern,
                                            QELProxyMailMatch* out, u8* isQuoted);

// Whether a parameter value names an encrypted or signed attachment: longer
// than 3 bytes, "." fourth-last, and "qel", "gpg", "sig" or "asc" last.
bool QELProxyIMAP4IsEncodedAttachmentName(const u8* value, u32 length);
