// Build-time test seams of the IMAP4b session, as the mail layer's seams
// work (mailproxy/common/test_seams.h): weak, hidden, null in the shipped
// library, defined only by a test program.
#pragma once

#include "mailproxy/common/test_seams.h"

// Non-zero: building a session throws that code once the mail part of its
// context is initialised.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAPTestSessionConstructionResult(void);

// Non-zero: leaving the selected mailbox throws that code before it changes
// anything.
QEL_MAIL_TEST_SEAM QELError QELProxyIMAPTestUnselectResult(void);
