// Build-time test seams of the POP3 proxy, as mailproxy/common/test_seams.h
// describes: null in the shipped library, defined only by test programs.
#pragma once

#include "mailproxy/common/test_seams.h"

// A text that replaces pattern `number` (1 to 24) at compilation; null keeps
// the pattern's own.
QEL_MAIL_TEST_SEAM const char* QELProxyPOP3TestPatternText(u32 number);
