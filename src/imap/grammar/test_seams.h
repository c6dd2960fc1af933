// Build-time test seams of the IMAP4b grammar, as the mail layer's seams
// work (mailproxy/common/test_seams.h): weak, hidden, null in the shipped
// library, defined only by a test program.
#pragma once

#include "mailproxy/common/test_seams.h"

// A text (with its length) that replaces the pattern at `index` (compile
// order) at compilation; null keeps the pattern's own.
QEL_MAIL_TEST_SEAM const char* QELProxyIMAPTestPatternText(u32 index, u32* length);
