// Plain text from an HTML document, for the steps that read HTML bodies.
// Internal to the library.
#pragma once

#include "QELtypes.h"

// The text outside tags, the head and comments, with the basic entities
// decoded to single bytes ("&lt;", "&nbsp;" as a space, Latin-1 names,
// numeric references of 32-126 and 160-255); an entity that does not decode
// keeps its '&'. A start tag adds one space unless its name is one of the
// inline ones that join words (a, b, span, font, ...). A new buffer from
// the standard allocator with a NUL after the end; on failure none, length
// 0 and -11999 (-12000 without out arguments).
QELError QELMailExtractTextFromHTML(const char* html, u32 length, char** text, u32* textLength);
