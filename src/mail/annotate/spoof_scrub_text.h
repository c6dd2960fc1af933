// The byte-level work of the spoof defence on a working copy of a text:
// defusing forged annotation lines and greying the annotation blocks'
// colours in styles of p and div tags. Both keep the text's length and run
// in time linear in it. Internal to the library.
#pragma once

#include "QELtypes.h"

// Every '*' followed by one or more of space, tab, CR or LF and "QEL" (case
// as written) becomes '>' with the white space kept and "Old"; the search
// goes on after each replacement. Returns the number of replacements.
u32 QELMailDefuseForgedLines(u8* text, u32 length);
// The number of replacements QELMailDefuseForgedLines would make, without
// writing: a text with none needs no working copy.
u32 QELMailCountForgedLines(const u8* text, u32 length);
// In the style attribute of every <p ...> and <div ...> tag (either case),
// the blue and red backgrounds and borders of the annotation blocks, as
// "#RRGGBB" or rgb() with or without blanks and in any case, become greys.
void QELMailNeutraliseAnnotationStyles(u8* text, u32 length);
