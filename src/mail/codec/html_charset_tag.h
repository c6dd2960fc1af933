// The charset named by an HTML document's meta http-equiv Content-Type tag:
// reading it, and rewriting it when the document's bytes are converted.
// The first meta tag of at most 511 bytes that holds "http-equiv",
// "content-type" and "charset" (ignoring case) with '=' after the first
// "charset" counts. Its value starts after '=', white space and one single
// or double quote, and runs over letters, digits, '-', ':', '_' and '.', so
// quotes around it stay where they are.
#pragma once

#include "QELtypes.h"

// The charset value inside the first meta charset tag (pointing into
// `html`; its length may be 0, as in `charset=""`), or null with length 0
// when there is none.
void QELMailPeekHTMLCharsetTag(const char* html, u32 length, const char** charset,
                               u32* charsetLength);

// Writes `charset` as the value of the first meta charset tag; nothing when
// there is none or it already says so (ignoring case). A longer name makes
// the standard allocator grow `*html`; when the length changes a NUL is put
// after the new end. -12000 for a missing argument or HTML, -11999 without
// memory (the HTML is then unchanged).
QELError QELMailSetHTMLCharsetTag(char** html, u32* length, const char* charset);

// Makes the first meta charset value say "utf-8" in place without changing
// the length: "utf-8" over its first 5 bytes when it is longer than 4, and
// spaces over every other byte of it (a value of 4 bytes or less becomes
// all spaces).
void QELMailSetHTMLCharsetTagUTF8(char* html, u32 length);
