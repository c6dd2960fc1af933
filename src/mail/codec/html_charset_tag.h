// The charset named by an HTML document's meta http-equiv Content-Type tag.
#pragma once

#include "QELtypes.h"

// The charset value inside the first meta charset tag (pointing into
// `html`), or null with length 0 when there is none.
void QELMailPeekHTMLCharsetTag(const char* html, u32 length, const char** charset,
                               u32* charsetLength);
