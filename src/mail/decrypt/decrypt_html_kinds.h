// Steps of the decrypt-and-verify walk for HTML: bodies whose text holds
// armor, the special attachment that carries a partitioned message's HTML
// body, and the tidying of that attachment once decoded. Same contract as
// the steps of decrypt_walk.h. Internal to decrypt/.
#pragma once

#include "mail/decrypt/decrypt_records.h"

struct QELMailPart;

// A leaf attachment named "QELexch.htm.qel" or "QELexch.htm.asc" (encoded),
// or "QELexch.htm" (decoded), ignoring case.
bool sIsEncodedSpecialHTMLAttachment(QELMailPart* part);
bool sIsDecodedSpecialHTMLAttachment(QELMailPart* part);
bool sIsSpecialHTMLAttachment(QELMailPart* part);

// A text/html body that is not an attachment.
QELError sDecryptAndVerifyHTMLPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part, u8* changed);
// An encoded special HTML attachment: decoded into an inline text/html.
QELError sDecryptAndVerifyQELExchHTMPart(QELMailDecryptAndVerifyContext* context, QELMailPart** part,
                                         u8* changed);
// Part visitor run after a changed walk: a decoded special HTML attachment
// loses its names and its Content-Disposition. Always 0.
QELError sMakeQELExchHTMAttachmentInline(QELMailPart* part, void* user);

// Sets the part's Content-Type to type/subtype with `charset` and `name`
// (either may be none), keeping its other parameters.
QELError sSetContentTypeKeepingParameters(QELContext* context, QELMailPart* part, const char* type,
                                          const char* subtype, const char* charset, const char* name);
// The decoded body; a "utf-7" part's converted to UTF-8.
QELError sPeekDecodedTextBody(QELMailPart* part, const u8** body, u32* length);
