// Escaping text for HTML bodies and taking the escapes back inside armored
// blocks. Outputs are new standard-allocator buffers with a NUL after the
// end; on failure there is no output and the length is 0. -12000 without an
// out argument or with missing input of non-zero length, -11999 without
// memory. Internal to the library.
#pragma once

#include "QELtypes.h"

// '<', '>', '&' and '"' as "&lt;", "&gt;", "&amp;" and "&quot;"; a carriage
// return as "<BR>" followed by the carriage return. Other bytes are copied.
QELError QELMailEscapeForHTML(const char* text, u32 length, char** html, u32* htmlLength);

// UTF-8 text with every character from U+0080 on written as a decimal
// reference ("&#233;"), one reference per character also beyond U+FFFF
// ("&#128512;"). Invalid UTF-8: -11952; a NUL ends the text.
QELError QELHTMLEscapeNonASCIICharacters(const char* utf8, u32 length, char** html, u32* htmlLength);

// Copies the HTML and, inside each armored block (from "-----BEGIN PGP "
// to the line break that ends the line holding the next "-----END "),
// turns "<BR>" plus carriage return, "&lt;", "&gt;", "&amp;" and "&quot;"
// (ignoring case) back into the bytes they stand for.
QELError QELMailUnescapeHTML(const char* html, u32 length, char** text, u32* textLength);
