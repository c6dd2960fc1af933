// Build-time test seam of the message cache (see mailproxy/common/test_seams.h
// for how seams work): null in the shipped library.
#pragma once

#include "mailproxy/common/test_seams.h"

// Asked before each allocation step of an add (records, copies, tree nodes,
// the message's lock, the data's hand-over); true makes that step fail as
// when memory runs out.
QEL_MAIL_TEST_SEAM bool QELProxyMailCacheTestFailAllocation(void);

// Sees every call that changes a mailbox (a deletion, a validity check), with
// the label of its failure note ("MailCache error: delete2", "MailCache
// error: validity1", ...) and the mailbox name, before anything is checked.
QEL_MAIL_TEST_SEAM void QELProxyMailCacheTestObserveChange(const char* label, const u8* mailbox,
                                                          u32 mailboxLength);
