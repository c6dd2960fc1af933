// Build-time test seam of the message cache (see mailproxy/common/test_seams.h
// for how seams work): null in the shipped library.
#pragma once

#include "mailproxy/common/test_seams.h"

// Asked before each allocation step of an add (records, copies, tree nodes,
// the message's lock, the data's hand-over); true makes that step fail as
// when memory runs out.
QEL_MAIL_TEST_SEAM bool QELProxyMailCacheTestFailAllocation(void);
