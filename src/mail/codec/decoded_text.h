// Cleaning of text decoded from header values (RFC 2047 words, RFC 2231
// parameters): a decoded value never holds a byte that ends a C string or a
// header line, nor malformed UTF-8, and a file name taken from one never
// holds a path separator or a control byte.
#pragma once

#include <string>

// Every NUL, CR and LF becomes a space: a reader of the value as a C string
// or as header text sees what the sender wrote around them.
void QELMailCleanDecodedText(std::string& text);

// Drops every byte that does not begin a well-formed UTF-8 sequence
// (RFC 3629: no overlong form, surrogate or code point above U+10FFFF), as
// a conversion that ignores invalid input does.
void QELMailDropInvalidUTF8(std::string& text);

// Every '/' and every control byte (below 0x20, and 0x7F) becomes '_'.
void QELMailCleanFileName(std::string& name);
// The same in a NUL-terminated string; null is ignored.
void QELMailCleanFileNameInPlace(char* name);
