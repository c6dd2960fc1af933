// Choosing the Content-Transfer-Encoding a leaf goes out with, and
// re-encoding parts and whole messages so that every leaf is safe for
// transport. Internal to the library.
#pragma once

#include "QELsdk.h"
#include "QELtypes.h"
#include "core/text/buffer_scan.h"

struct QELMailPart;
struct QELMailMessage;

// The encoding for a decoded body with the statistics `stats`: the current
// name itself while it stays (quoted-printable and base64 always do, 7bit
// and unrecognised names while the content is 7-bit clean), else "7BIT",
// "QUOTED-PRINTABLE" (text; when not strict only while under about 4/9 of
// the bytes are 8-bit or NUL) or "BASE64". The subtype, charset and
// allow-8bit arguments take no part in the decision. -12000 without stats
// or out pointer.
QELError QELMailGetBestTransferEncoding(const QELMailBufferStats* stats, const char* type, const char* subtype,
                                        const char* charset, u8 allow8bit, u8 strict, const char* current,
                                        const char** encoding);

// Re-encodes every leaf at or below the part whose encoding no longer fits
// its content, sets its Content-Transfer-Encoding, with `fixASCII` relabels
// 7-bit text declared in another charset as US-ASCII, and clears the
// annotations of everything it walked (also after a failure). The first
// child of every multipart/signed below the part, with everything below
// it, stays exactly as it is: its bytes are what the signature covers. A null part
// is 0; an unknown kind -12000. The first failure ends the walk; parts
// already re-encoded stay so.
QELError QELMailEncodePartForInternet(QELContext* context, QELMailPart* part, u8 allow8bit, u8 strict,
                                      u8 fixASCII);
// The top part as above; a message whose top part is not MIME then loses
// its MIME-Version header. 0 when the message or its top part is null.
QELError QELMailEncodeMessageForInternet(QELContext* context, QELMailMessage* message, u8 allow8bit, u8 strict,
                                         u8 fixASCII);
