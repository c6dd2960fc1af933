// Footers (trailers) appended to the main text bodies of a message when
// the host asks for them.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Appends the text footer to plain and enriched bodies and the HTML footer
// (else the text footer, escaped) to HTML bodies that are not attachments,
// not empty and not below a multipart/signed; RTF bodies get none. An
// armored or clear-signed body keeps its charset and gets the footer in it.
// -12000 for a missing message, top part or text footer; the HTML footer
// may be absent. The first error ends the walk; footers already appended
// stay.
QELError QELMailAddTrailerToMessage(QELContext* context, QELMailMessage* message, const u8* textFooter,
                                    u32 textLength, const u8* htmlFooter, u32 htmlLength);
// The same, telling whether any body took a footer: a message that none
// could take (attachments only, or text only below a multipart/signed) is
// left as it was and need not be rewritten.
QELError QELMailAddTrailerToMessageInt(QELContext* context, QELMailMessage* message, const u8* textFooter,
                                       u32 textLength, const u8* htmlFooter, u32 htmlLength, u8* appended);
