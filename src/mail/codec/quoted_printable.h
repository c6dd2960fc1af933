// Quoted-printable (RFC 2045) with the rules outgoing mail needs: lines of
// at most 76 characters, trailing blanks, a lone '.' and a leading "From "
// escaped so that no relay or mailbox format alters the text.
//
// Output is newly allocated (malloc), NUL-terminated, and freed by the
// caller. -12000 for missing arguments, -11999 when memory is short.
#pragma once

#include "QELtypes.h"

// `textLength` may be null.
QELError QELMailQuotedPrintableEncode(const u8* bytes, u32 length, char** text,
                                      u32* textLength);

// Lenient decoding: soft breaks and =XX (either case) are resolved, any
// other '=' is kept, blanks before a line end (and at the very end) are
// removed. `bytesLength` may be null.
QELError QELMailQuotedPrintableDecode(const char* text, u32 length, u8** bytes,
                                      u32* bytesLength);
