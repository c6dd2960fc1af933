// What an SMTP transaction learns of its message before the host chooses:
// the message made a header block and a body, whether it was processed or
// secured before, and the forged decrypted header taken out.
#pragma once

#include <cstdlib>
#include <memory>

#include "mailproxy/smtp/smtp_context.h"

struct QELProxySMTPFree {
    void operator()(u8* bytes) const { std::free(bytes); }
};
using QELProxySMTPOwnedBytes = std::unique_ptr<u8, QELProxySMTPFree>;

// A message that holds CR LF CR LF is used as it is (`copy` stays none).
// Otherwise a copy two bytes longer: CR LF appended when the message holds a
// CR LF and its first line a ':' (it is all header), else CR LF in front (it
// is all body). -11999 without memory.
QELError QELProxySMTPNormaliseMessage(const u8* message, u32 length, QELProxySMTPOwnedBytes* copy,
                                      u32* copyLength);

// Sets the transaction's `processed` (the top part has an "X-QEL-Tesserand"
// field) and `secured` (already encrypted or signed; 0 when the mail tree
// cannot be built).
void QELProxySMTPExamineMessage(QELProxySMTPContext* smtp, const u8* message, u32 length);
