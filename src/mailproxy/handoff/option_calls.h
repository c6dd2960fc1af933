// The outside calls the process-message options make: the crypto layer's
// reference counting and option-list copies, and the copies of the
// footers and the sender address. They go through one small table so that
// a test can count every reference and fail any step.
#pragma once

#include "QELsdk.h"
#include "mailproxy/common/test_seams.h"

struct QELProxyMailOptionCalls {
    QELError (*incKeySet)(QELKeySet* set);
    QELError (*freeKeySet)(QELKeySet* set);
    QELError (*incKeyDB)(QELKeyDB* db);
    QELError (*freeKeyDB)(QELKeyDB* db);
    QELKeyDB* (*keyDBOf)(QELKeyDBObj* key);
    // A persistent copy of `list` into *copy (none on failure).
    QELError (*copyOptionList)(QELOptionList* list, QELOptionList** copy);
    QELError (*freeOptionList)(QELOptionList* list);
    // `length` bytes from the standard allocator (at least 1), or none.
    void* (*copyBytes)(const void* bytes, size_t length);
};

// Defined only by test programs: the table to use instead of the real one.
QEL_MAIL_TEST_SEAM const QELProxyMailOptionCalls* QELProxyMailTestOptionCalls(void);

// The calls in force: the real ones unless a test program replaced them.
const QELProxyMailOptionCalls& QELProxyMailOptionCallsInt();
