// Footers (trailers) appended to the main text bodies of a message when
// the host asks for them.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"

struct QELMailMessage;

// Appends the text footer to plain and enriched bodies and the HTML footer
// (else the text footer, escaped) to HTML bodies. -12000 for a missing
// message, top part or text footer; the HTML footer may be absent.
QELError QELMailAddTrailerToMessage(QELContext* context, QELMailMessage* message, const u8* textFooter,
                                    u32 textLength, const u8* htmlFooter, u32 htmlLength);
