// Build-time test seams of the SMTP proxy, as mailproxy/common/test_seams.h
// describes: null in the shipped library, defined only by test programs.
#pragma once

#include "mailproxy/common/test_seams.h"

// A text that replaces pattern `number` (1 to 18) at compilation; null keeps
// the pattern's own.
QEL_MAIL_TEST_SEAM const char* QELProxySMTPTestPatternText(u32 number);

// Non-zero: the handler of command `code` (1 RCPT .. 11 OVID) fails with
// that code before it reads anything of its line.
QEL_MAIL_TEST_SEAM QELError QELProxySMTPTestHandlerResult(u32 code);
