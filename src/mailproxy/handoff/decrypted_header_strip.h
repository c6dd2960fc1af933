// Removing a forged "X-QEL-Tesserand-Decrypted" header from a message before
// it is processed, cached or served: the library alone adds that header, to
// messages it decrypted, so one that arrives with a message is a sender's
// claim.
#pragma once

#include "QELproxy.h"

struct QELProxyContext;

// Through the mail tree: parses the message (no copy, no annotation),
// deletes the header from the top-level headers and, only when one was
// deleted, hands back the rewritten message as one buffer (standard
// allocator, the caller frees it). Otherwise, and for an empty message, the
// outputs stay none and 0. Parse errors are returned. -12000 for a null
// context or output, a null message with a length, or a context that is not
// of a mail service.
QELError QELProxyMailStripXQELTesserandDecryptedHeader(QELProxyContext* context, const u8* message, u32 length,
                                                       u8** copy, u32* copyLength);

// The same without a MIME parse, for a message served exactly as it was
// read: drops every top-level header line named "X-QEL-Tesserand-Decrypted"
// (any letter case, blanks allowed before the colon) with its folded
// continuation lines, looking only at the lines before the first empty line;
// every other byte stays as it was. Lines end at LF. A copy only when a line
// was dropped. -12000 for a null output or a null message with a length,
// -11999 without memory.
QELError QELProxyMailStripXQELTesserandDecryptedLines(const u8* message, u32 length, u8** copy, u32* copyLength);
