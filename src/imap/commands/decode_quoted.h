// Quoted strings of client commands turned back into their text.
#pragma once

#include <string>

#include "QELproxy.h"

// Drops a leading double quote and the closing one that ends the text, then
// every backslash, copying the byte after it as it stands (a backslash at
// the very end is dropped). A text of fewer than two bytes that starts with
// a quote has no content: the result is empty. The result is a new block of
// the standard allocator (not NUL-terminated; the caller frees it), null for
// an empty result; -11999 without memory, -12000 for missing arguments.
QELError QELProxyNewIMAP4DecodeQuoted(const u8* bytes, u32 length, u8** out, u32* outLength);

namespace QELProxy {

// The same as a string; throws the error's exception.
std::string QELProxyNewIMAP4DecodeQuoted_string(const std::string& text);

} // namespace QELProxy
