// Build-time test seams of the server-response reader (weak, hidden, null in
// the shipped library; see mailproxy/common/test_seams.h).
#pragma once

#include "mailproxy/common/test_seams.h"

// Defined: an untagged EXPUNGE that the count allows calls this with the
// message number; when it answers true, the message is not removed from the
// mailbox shadow.
QEL_MAIL_TEST_SEAM bool QELProxyIMAPTestRemoveMessage(u32 messageNumber);
