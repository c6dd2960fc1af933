// Interim: reports no meta charset tag, so HTML without a charset parameter
// reads as ISO-8859-1. The HTML module replaces this with its tokenizer.
#include "mail/codec/html_charset_tag.h"

void QELMailPeekHTMLCharsetTag(const char*, u32, const char** charset, u32* charsetLength)
{
    if (charset)
        *charset = nullptr;
    if (charsetLength)
        *charsetLength = 0;
}
