// The spoof defence on what an HTML text shows, beside the byte-level work
// of spoof_scrub_text.h. Internal to the library.
#pragma once

#include "QELtypes.h"

#include <span>
#include <string>

// Looks for forged annotation lines in the text that `html` shows (see
// rendered_html_scan.h): a '*', one or more gaps, then "QEL" in any case
// (style can show small letters as capitals); tags, comments and invisible
// characters between them count for nothing, block boundaries and line
// breaks count as gaps. Each is defused in the source with the plain-text
// marker: '>' is written over whatever wrote the '*' (a byte or a whole
// reference) and 'O', 'l', 'd' over the letters, so the text can only get
// shorter. Then, for each, colours are neutralised on every element around
// the line (its ancestors) and on every element inside the innermost block
// element that holds the whole line (the whole HTML when none does): the
// first letter of a "color", "bgcolor", "background", "bordercolor" or
// "text" attribute, and of every colour, background, border, outline or
// shadow property in a style attribute, becomes 'x', so that clients ignore
// it; a style value that hides its properties behind references, escapes
// or comments is dropped as a whole the same way. Linear in the length.
// Returns the number defused; `out` gets the rewritten HTML when that is
// not 0.
u32 QELMailDefuseRenderedLookAlikes(std::span<const u8> html, std::string& out);
