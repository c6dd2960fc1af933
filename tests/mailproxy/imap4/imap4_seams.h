// Control of the classic IMAP4 proxy's test seams
// (mailproxy/imap4/imap4_test_seams.h).
#pragma once

#include "QELtypes.h"

namespace imap4test {

// Pattern `number` (1 to 54) is compiled from `text` instead of its own; 0
// or a null text puts every pattern back.
void ReplacePatternText(u32 number, const char* text);

// Puts every seam back.
void ResetSeams();

} // namespace imap4test
